#pragma once
// Reading a status item's menu model as a person reads the menu: by the rows' titles.
#include <string>
#include <vector>

#include "platform/status_item.h"

namespace zelvo::test {

// The titles of the rows in order, "-" for a separator.
std::vector<std::string> titles(const std::vector<platform::MenuItemModel>& rows);
// The titles of the checked rows.
std::vector<std::string> checkedTitles(const std::vector<platform::MenuItemModel>& rows);
// The first row with this title, in submenus too; nullptr when there is none.
const platform::MenuItemModel* findRow(const std::vector<platform::MenuItemModel>& rows, const std::string& title);

}  // namespace zelvo::test
