#pragma once
#include <optional>
#include <string>

#include "platform/login_items.h"

namespace zelvo::linux_platform {

// The login item as an XDG autostart entry for the bundle's daemon.
class XdgAutostart : public platform::LoginItems {
public:
    // entryPath: "$XDG_CONFIG_HOME/autostart/zelvo.desktop"; the daemon and icon by path.
    XdgAutostart(std::string entryPath, std::string executable, std::string icon);
    Outcome registerItem() override;
    Outcome unregisterItem() override;
    platform::LoginItemStatus status() override;

    // Whether the entry is there and not switched off by the desktop's keys (Hidden,
    // X-GNOME-Autostart-enabled), whichever copy it starts.
    bool switchedOn() const;
    // The program the entry starts; none without an entry or an Exec line.
    std::optional<std::string> program() const;

    static std::string defaultEntryPath();

private:
    struct Entry {
        bool exists = false, switchedOff = false;
        std::optional<std::string> program;
    };
    Entry readEntry() const;

    std::string entryPath_, executable_, icon_;
};

// One argument of an Exec= line, quoted and escaped by the Desktop Entry rules.
std::string desktopExecArgument(const std::string& argument);

// The program an Exec= value (as it stands in the file) starts; none when the value
// is empty or its quoting is broken.
std::optional<std::string> desktopExecProgram(const std::string& execValue);

}  // namespace zelvo::linux_platform
