#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/event_loop.h"

namespace zelvo {

// What an install tells the status menu and has it show; each runs on the main thread.
struct InstallMenu {
    // Whether an install is under way; the menu is rebuilt.
    std::function<void(bool installing)> setInstalling;
    std::function<void(const std::string& title, const std::string& text)> showUpdateMessage;
};

// How the daemon ends once its relaunch is under way; installed by start-up.
extern platform::Task onRelaunchShutdown;

// Main thread. Unless an install is already under way (installing), downloads the
// releases folder's archive and installs it in place of the running bundle when it is
// the offered version; only a failure comes back, as a message. Returns at once.
void performUpdate(bool installing, const std::string& offered, InstallMenu menu);

// The longest archive an install downloads: a longer one is damaged.
inline constexpr std::int64_t kMaxUpdateArchiveBytes = std::int64_t{1} << 30;
// What the next install takes as that, kMaxUpdateArchiveBytes unless changed.
extern std::int64_t maxUpdateArchiveBytes;

// The key id of a bundle whose signature verifies; none for an unsigned bundle.
std::optional<std::string> signerKeyId(const std::string& bundlePath);

// A fresh folder of the install's own beside the bundle, .NAME.update-XXXXXX for a bundle
// NAME, on the bundle's file system: the archive is downloaded and unpacked there, so
// that the new bundle moves into place in one step. None when it cannot be made.
std::optional<std::string> makeUpdateFolder(const std::string& installedBundle);

// Removes an update folder and all in it, whatever the permissions it was unpacked with,
// never following a link.
void removeUpdateFolder(const std::string& folder);

// At start-up: removes the update folders beside the bundle that an install left when
// the daemon ended during it. Only our own folders of that bundle, never a link.
void removeLeftoverUpdateFolders(const std::string& installedBundle);

// Any thread. Unpacks the archive into the update folder and, when the bundle in it is
// signed with the key of that id as the running copy's identifier, nothing in it (its
// top folder included) can be written by its group or others, and its signed version is
// the offered one and newer than the running copy's, puts it in the installed one's place.
// None on success, else what failed, in words for the user. The folder stays.
std::optional<std::string> installUpdate(const std::string& archive, const std::string& folder,
                                         const std::string& installedBundle, const std::string& keyId,
                                         const std::string& offered);

// Main thread. Starts the process that opens the bundle again once this one has gone,
// then ends the daemon.
[[noreturn]] void relaunch();

// The shell script relaunch() runs: $0 is the daemon's process id, $1 the bundle.
extern const char* const kRelaunchScript;

}  // namespace zelvo
