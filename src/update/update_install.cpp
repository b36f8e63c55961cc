#include "update/update_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/log.h"
#include "core/runtime_paths.h"
#include "platform/services.h"
#include "update/deployment.h"
#include "update/version.h"

namespace zelvo {

platform::Task onRelaunchShutdown;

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

// Removes the tree whatever the permissions it was unpacked with: a directory without
// write permission keeps its entries from an owner who is not root.
void removeTree(const std::string& path) {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(path, ignored); !ignored && it != fs::end(it);
         it.increment(ignored)) {
        if (!it->is_symlink(ignored) && it->is_directory(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    ignored.clear();
    fs::remove_all(path, ignored);
}

// A fresh folder in the one that holds the bundle, so that moving the new bundle into
// place stays on one file system; none when it cannot be made.
std::optional<std::string> makeReplacementFolder(const std::string& installedBundle) {
    const std::string pattern =
        parentDirectory(installedBundle) + "/." + lastPathComponent(installedBundle) + ".update-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) return std::nullopt;
    return std::string(buffer.data());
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
        if (error->kind == platform::UnarchiveError::Kind::cannotOpen) return "Couldn't unpack the update.";
        return kDamaged;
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

    if (const auto replaced = platform::fileReplacement().replaceItem(installedBundle, newBundle); !replaced)
        return "Couldn't replace the app: " + replaced.error();
    return std::nullopt;
}

void failureBranch(const std::string& message, const InstallMenu& menu) {
    log("Update failed: " + message);
    menu.setInstalling(false);
    menu.showUpdateMessage("Update Failed",
                           message + "\n\nYou can also download the latest version from " + siteURL + ".");
}

void successBranch() {
    log("Update installed, relaunching");
    relaunch();
}

// On the download's worker thread: the file exists until this returns.
std::optional<std::string> failureOf(const platform::DownloadOutcome& outcome, const std::string& installedBundle,
                                     const std::string& keyId, const std::string& offered) {
    if (outcome.error) return outcome.error->message;
    if (outcome.response.status != 200)
        return "The download failed (HTTP " + std::to_string(outcome.response.status) + ").";
    return installUpdate(outcome.response.file, installedBundle, keyId, offered);
}

}  // namespace

std::optional<std::string> signerKeyId(const std::string& bundlePath) {
    return platform::codeSigning().signerKeyId(bundlePath);
}

std::optional<std::string> installUpdate(const std::string& archive, const std::string& installedBundle,
                                         const std::string& keyId, const std::string& offered) {
    const auto folder = makeReplacementFolder(installedBundle);
    if (!folder) return "Couldn't create a temporary folder next to the app.";
    auto failure = unpackAndReplace(archive, installedBundle, keyId, offered, *folder);
    removeTree(*folder);
    return failure;
}

void performUpdate(bool installing, const std::string& offered, InstallMenu menu) {
    if (installing) return;
    const std::string installedBundle = platform::bundle().path();
    if (!canReplace(installedBundle)) {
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
            "This copy of Zelvo isn't signed with a Developer ID. It's probably a development build.");
        return;
    }
    menu.setInstalling(true);
    log("Downloading update...");

    platform::DownloadRequest request;
    request.url = releasesURL + "/Zelvo.zip?t=" + secondsSince1970();
    request.directory = commandDir;
    auto task = platform::downloads().downloadTaskOnWorker(
        std::move(request), [installedBundle, keyId = *keyId, offered, menu](platform::DownloadOutcome outcome) {
            auto failure = failureOf(outcome, installedBundle, keyId, offered);
            platform::loop().async([failure = std::move(failure), menu] {
                if (failure)
                    failureBranch(*failure, menu);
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
