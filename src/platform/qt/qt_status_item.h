#pragma once
#include <string>

#include "platform/status_item.h"

class QIcon;
class QImage;

namespace zelvo::linux_platform {

// The tray icon with its menu. A tray shows no title beside an icon, so a title
// (the language code) is drawn into the icon itself.
class QtStatusBar : public platform::StatusBar {
public:
    explicit QtStatusBar(std::string iconDirectory) : iconDirectory_(std::move(iconDirectory)) {}
    std::unique_ptr<platform::StatusItem> makeStatusItem() override;

private:
    std::string iconDirectory_;
};

// The symbol drawn at one size, with the title's text when there is one, in the form of
// the activity: at rest on a green badge; recording on a red one; working on an amber
// one, with three dots in place of the waveform. The title reads the same in each.
QImage renderStatusIcon(const std::string& symbolFile, const std::string& title, int size,
                        platform::StatusActivity activity = platform::StatusActivity::rest);

// A symbol by name: the desktop theme's icon where there is one, else the bundled one.
QIcon symbolIcon(const std::string& iconDirectory, const std::string& symbol);

}  // namespace zelvo::linux_platform
