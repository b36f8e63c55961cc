#include "update/update_install.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/download_failure.h"
#include "core/files.h"
#include "core/installation.h"
#include "core/log.h"
#include "platform/services.h"
#include "update/deployment.h"
#include "update/version.h"

namespace zelvo {

platform::Task onRelaunchShutdown;
std::int64_t maxUpdateArchiveBytes = kMaxUpdateArchiveBytes;

// The daemon may have exited already and still be an unreaped zombie, which kill -0
// keeps finding: a zombie counts as gone.
const char* const kRelaunchScript =
    "while /bin/kill -0 \"$0\" 2>/dev/null && "
    "! { read -r s <\"/proc/$0/stat\" && s=${s##*\") \"} && [ \"${s%% *}\" = Z ]; } 2>/dev/null; "
    "do /bin/sleep 0.2; done; "
    "exec /usr/bin/setsid \"$1/bin/zelvo\" </dev/null >/dev/null 2>&1";

namespace {

namespace fs = std::filesystem;

constexpr const char* kNotSigned =
    "The downloaded update isn't signed by the developer of Zelvo, so it wasn't installed.";
constexpr const char* kDamaged = "The downloaded update is damaged.";
constexpr const char* kNoSpace = "There isn't enough free space to install the update.";
constexpr const char* kWritableByOthers =
    "The downloaded update would let other users of this computer change Zelvo, so it wasn't installed.";
constexpr const char* kOlderThanOffered =
    "The downloaded update is older than the version that was offered, so it wasn't installed.";
constexpr const char* kNotOffered = "The downloaded update isn't the version that was offered, so it wasn't installed.";
constexpr const char* kNotNewer =
    "The downloaded update isn't newer than the version you have, so it wasn't installed.";

std::string secondsSince1970() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

// Renaming a directory into another one rewrites its "..", so the bundle must be
// writable as well as the folder that holds it.
bool canReplace(const std::string& bundlePath) {
    return ::access(parentDirectory(bundlePath).c_str(), W_OK) == 0 && ::access(bundlePath.c_str(), W_OK) == 0;
}

bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// What mkdtemp puts in place of the Xs of an update folder's name.
constexpr std::size_t kUniqueLength = 6;

std::string updateFolderPrefix(const std::string& installedBundle) {
    return "." + lastPathComponent(installedBundle) + ".update-";
}

bool isUpdateFolderName(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + kUniqueLength || !name.starts_with(prefix)) return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// The version a bundle's Info.json names; none when it names none.
std::optional<std::string> bundleVersion(const std::string& bundlePath) {
    std::string content;
    if (!readWholeFile(bundlePath + "/Info.json", content)) return std::nullopt;
    const auto info = nlohmann::json::parse(content, nullptr, false);
    if (!info.is_object()) return std::nullopt;
    const auto it = info.find("CFBundleShortVersionString");
    if (it == info.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Only the version that was offered, and only forward: an older signed release served
// under a newer offer would roll the user back to its faults.
std::optional<std::string> refusedVersion(const std::string& newBundle, const std::string& offered) {
    const auto version = bundleVersion(newBundle);
    if (!version || *version != offered)
        return version && isNewer(offered, *version) ? kOlderThanOffered : kNotOffered;
    const auto running = installedVersion();
    if (!running || !isNewer(*version, *running)) return kNotNewer;
    return std::nullopt;
}

std::optional<std::string> unpackAndReplace(const std::string& archive, const std::string& installedBundle,
                                            const std::string& keyId, const std::string& offered,
                                            const std::string& folder) {
    if (const auto error = platform::unarchiver().extractZip(archive, folder)) {
        switch (error->kind) {
        case platform::UnarchiveError::Kind::cannotOpen: return "Couldn't unpack the update.";
        case platform::UnarchiveError::Kind::noSpace: return kNoSpace;
        case platform::UnarchiveError::Kind::damaged: return kDamaged;
        }
    }
    const std::string newBundle = folder + "/Zelvo.app";
    if (!exists(newBundle)) return kDamaged;
    // Anyone else who could write to the bundle could change what the login item starts
    // as this user, whatever its signature says.
    if (writableByOthers(newBundle)) return kWritableByOthers;

    platform::CodeRequirement requirement;
    requirement.identifier = platform::bundle().infoString("CFBundleIdentifier").value_or(ZELVO_BUNDLE_IDENTIFIER);
    requirement.signerKeyId = keyId;
    if (!platform::codeSigning().checkValidity(newBundle, requirement)) return kNotSigned;
    // Read after the check, which covers Info.json.
    if (auto refused = refusedVersion(newBundle, offered)) return refused;
    // The bundle folder's mode is not signed: one its owner could not write would stop
    // every later update, so the owner's rights are given back.
    std::error_code modeError;
    fs::permissions(newBundle, fs::perms::owner_all, fs::perm_options::add, modeError);
    if (modeError) return "Couldn't replace the app: " + modeError.message();

    if (const auto replaced = platform::fileReplacement().replaceItem(installedBundle, newBundle); !replaced)
        return "Couldn't replace the app: " + replaced.error();
    return std::nullopt;
}

const DownloadSource kUpdateServer{"the update server", "", kDamaged};

// The log line carries logged in place of the message, when given.
void failureBranch(const std::string& message, const InstallMenu& menu, const std::string& logged = "") {
    log("Update failed: " + (logged.empty() ? message : logged));
    menu.setInstalling(false);
    menu.showUpdateMessage("Update Failed",
                           message + "\n\nYou can also download the latest version from " + siteURL + ".");
}

void successBranch() {
    log("Update installed, relaunching");
    relaunch();
}

// On the download's worker thread, for a whole body: the file exists until this returns.
std::optional<std::string> failureOf(const platform::DownloadOutcome& outcome, const std::string& folder,
                                     const std::string& installedBundle, const std::string& keyId,
                                     const std::string& offered) {
    if (outcome.response.status != 200)
        return "The download failed (HTTP " + std::to_string(outcome.response.status) + ").";
    return installUpdate(outcome.response.file, folder, installedBundle, keyId, offered);
}

}  // namespace

std::optional<std::string> signerKeyId(const std::string& bundlePath) {
    return platform::codeSigning().signerKeyId(bundlePath);
}

std::optional<std::string> installUpdate(const std::string& archive, const std::string& folder,
                                         const std::string& installedBundle, const std::string& keyId,
                                         const std::string& offered) {
    return unpackAndReplace(archive, installedBundle, keyId, offered, folder);
}

std::optional<std::string> makeUpdateFolder(const std::string& installedBundle) {
    const std::string pattern =
        parentDirectory(installedBundle) + "/" + updateFolderPrefix(installedBundle) + std::string(kUniqueLength, 'X');
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) return std::nullopt;
    return std::string(buffer.data());
}

// A directory without write permission keeps its entries from an owner who is not root,
// so every directory below is opened up first.
void removeUpdateFolder(const std::string& folder) {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, ignored); !ignored && it != fs::end(it);
         it.increment(ignored)) {
        if (!it->is_symlink(ignored) && it->is_directory(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    ignored.clear();
    fs::remove_all(folder, ignored);
}

void removeLeftoverUpdateFolders(const std::string& installedBundle) {
    const std::string parent = parentDirectory(installedBundle);
    const std::string prefix = updateFolderPrefix(installedBundle);
    DIR* dir = ::opendir(parent.c_str());
    if (!dir) return;
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(dir))
        if (isUpdateFolderName(entry->d_name, prefix)) leftovers.push_back(parent + "/" + entry->d_name);
    ::closedir(dir);
    for (const auto& folder : leftovers) {
        // A link of that name may lead anywhere, and another user's folder is not ours.
        struct stat status {};
        if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
            continue;
        removeUpdateFolder(folder);
        log("Removed the unfinished update " + folder);
    }
}

void performUpdate(bool installing, const std::string& offered, InstallMenu menu) {
    if (installing) return;
    const std::string installedBundle = platform::bundle().path();
    if (installedByPackageManager(platform::bundle()) || !canReplace(installedBundle)) {
        menu.showUpdateMessage("Can't Update Zelvo Here",
                               "Zelvo is installed in a folder it can't write to, so it can't update itself there. "
                               "Update it the way you installed it, or move it to a folder of your own and open it "
                               "from there.");
        return;
    }
    const auto keyId = signerKeyId(installedBundle);
    if (!keyId) {
        menu.showUpdateMessage(
            "Can't Install Updates",
            "This copy of Zelvo isn't signed, so it can't check that updates are genuine. It's probably a "
            "development build.");
        return;
    }
    menu.setInstalling(true);
    log("Downloading update...");
    // The archive too, so that it is not held in a temporary file system in memory, and
    // a daemon ended on the way leaves only what the next start-up removes.
    const auto folder = makeUpdateFolder(installedBundle);
    if (!folder) return failureBranch("Couldn't create a temporary folder next to the app.", menu);

    platform::DownloadRequest request;
    request.url = releasesURL + "/Zelvo.zip?t=" + secondsSince1970();
    request.directory = *folder;
    request.maxBytes = maxUpdateArchiveBytes;
    auto task = platform::downloads().downloadTaskOnWorker(
        std::move(request),
        [installedBundle, folder = *folder, keyId = *keyId, offered, menu](platform::DownloadOutcome outcome) {
            std::optional<std::string> failure;
            std::string logged;
            if (outcome.error) {
                auto described = describeDownloadFailure(*outcome.error, kUpdateServer);
                failure = std::move(described.text);
                logged = std::move(described.logged);
            } else {
                failure = failureOf(outcome, folder, installedBundle, keyId, offered);
            }
            removeUpdateFolder(folder);
            platform::loop().async([failure = std::move(failure), logged = std::move(logged), menu] {
                if (failure)
                    failureBranch(*failure, menu, logged);
                else
                    successBranch();
            });
        });
    task->start();
}

void relaunch() {
    platform::LaunchRequest shell;
    shell.executable = "/bin/sh";
    shell.arguments = {"-c", kRelaunchScript, std::to_string(::getpid()), platform::bundle().path()};
    // It must outlive the daemon, so it does not die with it.
    (void)platform::processes().launch(std::move(shell));
    onRelaunchShutdown();
    std::abort();  // the shutdown never returns
}

}  // namespace zelvo
