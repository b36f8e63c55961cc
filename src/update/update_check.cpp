/*
 * Compares the installed version with the one in the releases folder's version file and tells the
 * status menu the result. A check starts on the main thread, where a missing version or address
 * ends it early; the answer is judged on a worker thread, and what reaches the menu is queued back
 * to the main loop. Whether the user asked travels along the whole way and decides if a failure or
 * an up-to-date result is shown or just logged. The last version announced is kept in the
 * preferences, so later automatic checks stay quiet about it. The two functions at the end put up
 * the modal dialogs.
 */
#include "update/update_check.h"

#include <chrono>

#include "core/log.h"
#include "core/preferences.h"
#include "platform/services.h"
#include "update/deployment.h"
#include "update/version.h"

namespace zelvo {

namespace {

constexpr const char* kCannotCheck = "Can't Check for Updates";

std::string secondsSince1970() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

// The menu learns of the version before the early return, so it offers the update even when no
// alert follows. With 1.5.0 stored, an automatic check that finds 1.5.0 stays quiet, one that
// finds 1.6.0 alerts, and a check the user asked for alerts either way.
void announceNewer(bool userInitiated, const std::string& remote, const std::string& local, const UpdateMenu& menu) {
    menu.setUpdateAvailable(remote);
    auto& store = platform::preferences();
    if (!userInitiated && store.text(kUpdateDismissedKey) == remote) return;
    // Stored before the alert, whatever the answer: automatic checks announce a version once.
    store.setText(kUpdateDismissedKey, remote);
    menu.showUpdateAlert(remote, local);
}

void reportNotNewer(bool userInitiated, const std::string& local, const UpdateMenu& menu) {
    // Withdraws an offer left from an earlier check, for example after the update was installed by
    // hand.
    menu.setUpdateAvailable(std::nullopt);
    if (userInitiated)
        menu.showUpdateMessage("You're up to date!", "Zelvo " + local + " is currently the newest version available.");
}

// A check that failed: logged, and told to the user when they asked.
void reportFailure(bool userInitiated, const std::string& reason, const UpdateMenu& menu) {
    log("Update check failed: " + reason);
    // Queued because this may run on a worker thread; the reason and menu are copied, since the
    // references end with the call.
    if (userInitiated) platform::loop().async([reason, menu] { menu.showUpdateMessage(kCannotCheck, reason); });
}

// On a worker thread of the session.
void handleVersionFile(const platform::HttpResult& answer, bool userInitiated, const std::string& local,
                       const UpdateMenu& menu) {
    if (answer.error) return reportFailure(userInitiated, *answer.error, menu);
    // An error page is not a version file.
    if (answer.status != 200) return reportFailure(userInitiated, "HTTP " + std::to_string(answer.status), menu);
    // A missing body counts the same as one that holds no usable version text.
    const auto remote = answer.body ? versionFromFile(*answer.body) : std::nullopt;
    if (!remote) {
        log("Update check: invalid remote response");
        return;
    }
    log("Update check: local=" + local + " remote=" + *remote);
    // Both tasks capture by value, as they run after this function has returned.
    if (isNewer(*remote, local))
        platform::loop().async([=] { announceNewer(userInitiated, *remote, local, menu); });
    else
        platform::loop().async([=] { reportNotNewer(userInitiated, local, menu); });
}

}  // namespace

void checkForUpdate(bool userInitiated, UpdateMenu menu) {
    const auto local = installedVersion();
    if (!local) {
        log("Update check: no installed version");
        if (userInitiated)
            menu.showUpdateMessage(kCannotCheck, "No installed version found. This is probably a development build.");
        return;
    }
    if (releasesURL.empty()) {
        log("Update check failed: no releases address");
        if (userInitiated) menu.showUpdateMessage(kCannotCheck, "This build of Zelvo has no update address.");
        return;
    }
    platform::HttpRequest request;
    // The changing query gives checks in different seconds different addresses, so that a cache
    // does not answer with an old file.
    request.url = releasesURL + "/version.txt?t=" + secondsSince1970();
    request.timeoutSeconds = 10.0;
    // The same limit that versionFromFile applies to the body.
    request.maxBodyBytes = kMaxVersionFileBytes;
    platform::http().dataTask(std::move(request), [userInitiated, local = *local, menu = std::move(menu)](
                                                      platform::HttpResult answer) {
        handleVersionFile(answer, userInitiated, local, menu);
    });
}

bool offerUpdate(const std::optional<std::string>& remote, const std::optional<std::string>& local,
                 const std::optional<std::string>& updateAvailable) {
    // The explicit argument wins, then what the menu offers: with no remote and 1.5.0 on offer,
    // the text says 1.5.0.
    const std::string newer = remote ? *remote : updateAvailable.value_or("unknown");
    const std::string installed = local ? *local : installedVersion().value_or("unknown");
    platform::AlertModel alert;
    alert.messageText = "A new version of Zelvo is available!";
    alert.informativeText = "Version " + newer + " is now available \u2014 you have " + installed +
                            ". Would you like to install it now?";
    alert.style = platform::AlertStyle::informational;
    alert.buttons = {"Install Update", "Remind Me Later"};
    platform::dialogs().activateApplication();
    // The result is the index of the button pressed, so 0 is "Install Update", the first in the
    // list.
    return platform::dialogs().runModalAlert(alert) == 0;
}

void showUpdateMessage(const std::string& title, const std::string& text) {
    platform::AlertModel alert;
    alert.messageText = title;
    alert.informativeText = text;
    alert.buttons = {"OK"};
    platform::dialogs().activateApplication();
    platform::dialogs().runModalAlert(alert);
}

}  // namespace zelvo
