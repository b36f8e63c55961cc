#pragma once
// Status notifier items on a session bus, read and worked as a tray host does: the
// watcher's list of items, an item's menu over dbusmenu, a click on one of its rows.
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace zelvo::test {

struct TrayItem {
    std::string service, path;
};
// The item registered with the bus's StatusNotifierWatcher by the process, if any.
std::optional<TrayItem> registeredItem(const Environment& session, pid_t owner);

struct ExportedRow {
    int id = 0;
    std::string label;  // "-" for a separator
    std::vector<ExportedRow> children;
};
// The item's menu as exported; empty when it cannot be read.
std::vector<ExportedRow> exportedMenu(const Environment& session, const TrayItem& item);
// The first row with this label, in submenus too; nullptr when there is none.
const ExportedRow* findExportedRow(const std::vector<ExportedRow>& rows, const std::string& label);
// Sends the row a click, as a tray host does when it is chosen.
bool clickRow(const Environment& session, const TrayItem& item, int id);

}  // namespace zelvo::test
