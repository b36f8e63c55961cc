/*
 * Fills a model with fixed text, the installed version and the icon, and shows it once the
 * application has been activated.
 */
#include "ui/menu/about_panel.h"

#include "platform/services.h"
#include "update/deployment.h"
#include "update/version.h"

namespace zelvo {

namespace {
// An empty address gives no link, so that credit carries none.
std::optional<std::string> linkTo(const std::string& address) {
    if (address.empty()) return std::nullopt;
    return address;
}
}  // namespace

platform::AboutPanelModel aboutPanelModel() {
    platform::AboutPanelModel model;
    model.applicationName = "Zelvo";
    // Where no installed version is known, the panel says "dev".
    model.applicationVersion = installedVersion().value_or("dev");
    model.version = "";
    model.credits = {
        {"Made by ", 11, true, std::nullopt},
        {"Fennick", 11, false, linkTo(makerURL)},
        {"\n\n", 4, false, std::nullopt},
        {"Documentation & Setup Guide", 11, false, linkTo(siteURL)},
    };
    model.applicationIcon = platform::application().applicationIcon();
    return model;
}

void showAbout() {
    auto model = aboutPanelModel();
    platform::dialogs().activateApplication();
    platform::dialogs().showAboutPanel(model);
}

}  // namespace zelvo
