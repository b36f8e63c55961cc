#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "update/version.h"

namespace zelvo {

// What an update check tells the status menu and has it show; each runs on the main thread.
struct UpdateMenu {
    // The newer version the menu offers, none when no newer one is known; the menu is rebuilt.
    std::function<void(std::optional<std::string> version)> setUpdateAvailable;
    std::function<void(const std::string& remote, const std::string& local)> showUpdateAlert;
    std::function<void(const std::string& title, const std::string& text)> showUpdateMessage;
};

// Main thread. Fetches the releases folder's version file and returns at once; the
// outcome reaches the menu later, on the main thread. Only a check the user asked for
// answers every outcome with a message.
void checkForUpdate(bool userInitiated, UpdateMenu menu);

// Main thread. Offers the install of remote (else the version the menu offers) over
// local (else the installed version), "unknown" for either when there is none; true
// when the user chose to install.
bool offerUpdate(const std::optional<std::string>& remote, const std::optional<std::string>& local,
                 const std::optional<std::string>& updateAvailable);

// Main thread. A modal message with one "OK" button.
void showUpdateMessage(const std::string& title, const std::string& text);

}  // namespace zelvo
