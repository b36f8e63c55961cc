// An update's archive, whatever its bytes, unpacked into a fresh folder: nothing is ever
// written outside it, an archive that unpacks leaves no way out in it, and whatever the
// archive's headers say, the folder never holds more entries or bytes than the caps allow.
//
// The folder sits deep in a sandbox of decoys whose every detail is compared before and
// after; descriptor 200 holds the sandbox open, so that an absolute link to
// /proc/self/fd/200 leads into it too.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "check.h"
#include "core/files.h"
#include "platform/app_bundle/libarchive_unarchiver.h"

using zelvo::fuzz::require;

namespace {

constexpr int kSandboxDescriptor = 200;
const std::string kSandboxPrefix = "zelvo-unarchive-fuzz.";

std::string sandbox, archivePath, folder, workingDirectory;

// Small caps, so that inputs reach them; the ratio to the archive's size is the real one.
zelvo::linux_platform::UnpackLimits caps() {
    zelvo::linux_platform::UnpackLimits limits;
    limits.entries = 64;
    limits.bytes = 256 * 1024;
    return limits;
}

std::string join(const std::string& a, const std::string& b) { return a + "/" + b; }

using Details = std::tuple<unsigned, long long, long long, long long, std::string>;
using Snapshot = std::map<std::string, Details>;

// Every entry below path but the folder and the archive, by its type, permissions,
// size, change and modification times and link text.
void take(const std::string& path, Snapshot& snapshot) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return;
    std::string target;
    if (S_ISLNK(status.st_mode)) {
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
        if (n > 0) target.assign(buffer, static_cast<std::size_t>(n));
    }
    snapshot[path] = {static_cast<unsigned>(status.st_mode), static_cast<long long>(status.st_size),
                      status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec,
                      status.st_ctim.tv_sec * 1000000000LL + status.st_ctim.tv_nsec, target};
    if (!S_ISDIR(status.st_mode)) return;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return;
    while (const dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name, child = join(path, name);
        if (name != "." && name != ".." && child != folder && child != archivePath) take(child, snapshot);
    }
    ::closedir(dir);
}

Snapshot snapshotOfSandbox() {
    Snapshot snapshot;
    take(sandbox, snapshot);
    return snapshot;
}

// Removes the tree without following a link, opening up directories the archive
// closed to their owner.
void removeTree(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return;
    if (S_ISDIR(status.st_mode)) {
        ::chmod(path.c_str(), 0700);
        if (DIR* dir = ::opendir(path.c_str())) {
            while (const dirent* item = ::readdir(dir)) {
                const std::string name = item->d_name;
                if (name != "." && name != "..") removeTree(join(path, name));
            }
            ::closedir(dir);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

bool inside(const std::string& root, const std::string& path) {
    return path == root || path.compare(0, root.size() + 1, root + "/") == 0;
}

// What an archive that unpacked leaves: links that resolve, if at all, inside the
// folder, and files no other name shares.
void checkUnpacked(const std::string& root) {
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const std::string path = it->path().string();
        struct stat status {};
        require(::lstat(path.c_str(), &status) == 0, "an unpacked entry can be examined");
        if (S_ISLNK(status.st_mode)) {
            char resolved[PATH_MAX];
            if (::realpath(path.c_str(), resolved))
                require(inside(root, resolved), "an unpacked link resolves inside the folder");
        } else if (S_ISREG(status.st_mode)) {
            require(status.st_nlink == 1, "an unpacked file has no other name");
        }
    }
}

// What any archive leaves, unpacked or refused: no more entries than the caps allow, and
// no more bytes in its files, counted as their lengths, holes and all.
void checkWithinCaps(const std::string& root, std::uint64_t archiveBytes) {
    namespace fs = std::filesystem;
    const auto limits = caps();
    std::uint64_t entries = 0, bytes = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        ++entries;
        struct stat status {};
        if (::lstat(it->path().c_str(), &status) == 0 && S_ISREG(status.st_mode))
            bytes += static_cast<std::uint64_t>(status.st_size);
    }
    require(entries <= limits.entries, "no more entries than the cap");
    require(bytes <= limits.bytesFor(archiveBytes), "no more bytes than the cap");
}

void removeSandbox() { removeTree(sandbox); }

// A run that crashed left its sandbox, named by its process, behind.
void removeStaleSandboxes(const std::string& base) {
    DIR* dir = ::opendir(base.c_str());
    if (!dir) return;
    while (const dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        if (name.compare(0, kSandboxPrefix.size(), kSandboxPrefix) != 0) continue;
        const long pid = std::strtol(name.c_str() + kSandboxPrefix.size(), nullptr, 10);
        if (pid > 0 && (pid == ::getpid() || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)))
            removeTree(join(base, name));
    }
    ::closedir(dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // In memory where it can be: every input makes and removes a tree of files.
    const std::string base =
        ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : std::filesystem::temp_directory_path().string();
    removeStaleSandboxes(base);
    const std::string made = join(base, kSandboxPrefix + std::to_string(::getpid()));
    require(::mkdir(made.c_str(), 0700) == 0, "the sandbox can be made");
    char resolved[PATH_MAX];
    require(::realpath(made.c_str(), resolved) != nullptr, "the sandbox has a path");
    sandbox = resolved;
    const int opened = ::open(sandbox.c_str(), O_RDONLY | O_DIRECTORY);
    require(opened >= 0 && ::dup2(opened, kSandboxDescriptor) == kSandboxDescriptor, "the sandbox can be held open");
    ::close(opened);
    char cwd[PATH_MAX];
    require(::getcwd(cwd, sizeof cwd) != nullptr, "the working directory has a path");
    workingDirectory = cwd;
    std::atexit(removeSandbox);
    std::string level = sandbox;
    for (const char* name : {"a", "b", "c"}) {
        require(::mkdir(join(level, "decoy").c_str(), 0755) == 0, "a decoy can be made");
        require(zelvo::writeFileAtomically(join(level, "decoy/file"), "decoy"), "a decoy can be made");
        level = join(level, name);
        require(::mkdir(level.c_str(), 0755) == 0, "the sandbox can be made");
    }
    require(::mkdir(join(level, "decoy").c_str(), 0755) == 0, "a decoy can be made");
    archivePath = join(sandbox, "archive.zip");
    folder = join(level, "folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(archivePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    require(fd >= 0 && zelvo::writeAll(fd, reinterpret_cast<const char*>(data), size), "the archive can be written");
    ::close(fd);
    require(::mkdir(folder.c_str(), 0700) == 0, "the folder can be made");
    const Snapshot before = snapshotOfSandbox();

    const auto error = zelvo::linux_platform::LibarchiveUnarchiver(caps()).extractZip(archivePath, folder);

    require(snapshotOfSandbox() == before, "nothing outside the folder changed");
    char cwd[PATH_MAX];
    require(::getcwd(cwd, sizeof cwd) && cwd == workingDirectory, "the working directory stays");
    checkWithinCaps(folder, size);
    if (!error) checkUnpacked(folder);
    removeTree(folder);
    return 0;
}
