#pragma once
// The Settings window on the fakes, with a model directory, a download directory and
// a server to restart, read as the user sees it.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/preferences.h"
#include "hotkey/push_to_talk.h"
#include "models/addresses.h"
#include "models/catalogue.h"
#include "models/download_files.h"
#include "models/store.h"
#include "support/daemon_fixture.h"
#include "support/digest.h"
#include "ui/menu/menu_handler.h"
#include "ui/settings/settings_controller.h"

namespace zelvo::test {

// What the tests serve as a model's file.
inline std::string servedModel(const std::string& name) { return "the " + name + " model"; }

// The repository's listing of the built-in catalogue at its sizes, each model with the
// digest of servedModel(name).
inline platform::HttpResult catalogueListing(const platform::HttpRequest&) {
    auto listing = nlohmann::json::array();
    for (const auto& entry : builtinCatalogue())
        listing.push_back({{"type", "file"}, {"path", "ggml-" + entry.name + ".bin"}, {"size", entry.size},
                           {"lfs", {{"oid", sha256Hex(servedModel(entry.name))}}}});
    return {std::nullopt, 200, listing.dump()};
}

class SettingsFixture : public DaemonFixture {
protected:
    SettingsFixture() {
        eventTap.store(nullptr);
        fakes.bundle.executables["whisper-server"] = dir.file("Zelvo.app/bin/whisper-server");
        menuHandler = std::make_unique<MenuHandler>();
    }
    ~SettingsFixture() override {
        settingsController.reset();
        menuHandler.reset();
        modelBaseURL.clear();
        modelListURL.clear();
    }

    // The window as the user opens it; what showing it logged is left behind.
    SettingsController& open() {
        if (!settingsController) settingsController = std::make_unique<SettingsController>();
        settingsController->show();
        fakes.loop.runPending();
        loggedSinceLastLook();
        return *settingsController;
    }
    SettingsController& controller() { return *settingsController; }
    fake::FakeFormWindow& window() { return *fakes.windows.window; }

    const platform::FormControl& popUp() { return *window().control("modelPopup"); }
    std::vector<std::string> itemTitles() {
        std::vector<std::string> out;
        for (const auto& item : popUp().items) out.push_back(item.title);
        return out;
    }
    std::string selectedTitle() {
        const int index = popUp().selectedIndex;
        return index < 0 ? "" : popUp().items[static_cast<std::size_t>(index)].title;
    }
    // The selected item's size and mark, after the name.
    std::string selectedSuffix() {
        const int index = popUp().selectedIndex;
        const auto& runs = popUp().items.at(static_cast<std::size_t>(index)).styledTitle;
        return runs.size() == 2 ? runs[1].text : "";
    }
    bool choose(const std::string& title) { return window().chooseTitle("modelPopup", title); }

    std::string downloadLabel() { return window().control("downloadLabel")->title; }
    double downloadBar() { return window().control("downloadProgress")->value; }
    bool downloadRowShown() { return window().shown("cancelDownloadButton"); }

    std::string linkTarget() {
        std::error_code error;
        return std::filesystem::read_symlink(activeModelLinkPath(), error).string();
    }
    // The names in a directory, none when it is missing.
    static std::vector<std::string> entries(const std::string& directory) {
        std::vector<std::string> names;
        std::error_code error;
        for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
            names.push_back(it->path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace zelvo::test
