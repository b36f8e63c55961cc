/*
 * Names the daemon's runtime files and opens them only after checking what is there.
 * runtimePathsIn fills a RuntimePaths, from which initRuntimeFiles sets three globals.
 * createRuntimeFile and readRuntimeFile share openRuntimeFile, which opens first and lets
 * judgeOpened examine the descriptor, so a file swapped in at the path afterwards changes nothing.
 * Neither makes a directory, so prepareRuntimeDirectory has to come before the first file is
 * created in a new one.
 */
#include "core/runtime_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/files.h"
#include "core/home.h"

namespace zelvo {

// All three are empty until initRuntimeFiles runs, and no lock guards them.
std::string logPath;
std::string pidPath;
std::string commandDir;

RuntimePaths runtimePathsIn(const std::string& directory, std::string models, std::string downloads) {
    // The values follow the order of the fields in RuntimePaths. They are all strings, so a
    // reordered field would compile and silently swap paths.
    return {directory,
            directory + "/recording.wav",
            directory + "/helper.log",
            directory + "/helper-pid",
            directory + "/helper-lock",
            directory + "/server.log",
            directory + "/server-pid",
            std::move(models),
            std::move(downloads)};
}

RuntimePaths daemonRuntimePaths() {
    const std::string home = homeDirectory();
    return runtimePathsIn("/tmp/zelvo", home + "/.config/zelvo/models", home + "/.cache/zelvo/downloads");
}

void initRuntimeFiles(const RuntimePaths& paths) {
    commandDir = paths.directory;
    logPath = paths.log;
    pidPath = paths.pid;
}

Outcome prepareRuntimeDirectory(const std::string& dir) {
    if (!makeParentDirectories(dir, 0755)) return fail("cannot create the parents of " + dir + ": " + std::strerror(errno));
    // An existing name is accepted for now, whatever it is; the open and the checks below decide
    // whether it will do.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot create " + dir + ": " + std::strerror(errno));
    // Open without following a link, then judge what was opened: the directory is
    // shared by all users of the machine, so another user could have planted it.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        struct stat st {};
        // This second look only chooses the wording; the directory is refused either way.
        if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return fail(dir + " is a symbolic link; refusing to use it");
        return fail("cannot open " + dir + ": " + std::strerror(errno));
    }
    struct stat st {};
    Outcome outcome;
    // The descriptor is inspected, not the path, so the checks and the mode change concern the
    // same directory.
    if (::fstat(fd, &st) != 0) {
        outcome = fail("cannot inspect " + dir + ": " + std::strerror(errno));
    } else if (st.st_uid != ::geteuid()) {
        // Ownership comes before the mode, so only the user's own directory is changed. Mode 0755
        // has 055 left under the mask 077 and becomes 0700; 0700 has nothing left and is not
        // touched.
        outcome = fail(dir + " belongs to another user (uid " + std::to_string(st.st_uid) + "); refusing to use it");
    } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        outcome = fail("cannot restrict " + dir + " to its owner: " + std::strerror(errno));
    }
    ::close(fd);
    return outcome;
}

namespace {

// What stands at path, when opening it failed.
std::string whyNotOpened(const std::string& path, int error, const char* doing) {
    // The open's error arrives as a parameter because lstat may overwrite errno.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return path + " is a symbolic link; refusing to use it";
        if (!S_ISREG(st.st_mode)) return path + " is not a regular file; refusing to use it";
    }
    return std::string("could not ") + doing + " " + path + ": " + std::strerror(error);
}

Outcome judgeOpened(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail("cannot inspect " + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail(path + " is not a regular file; refusing to use it");
    if (st.st_uid != ::geteuid())
        return fail(path + " belongs to another user (uid " + std::to_string(st.st_uid) + "); refusing to use it");
    // With a second name, emptying or changing this file would also alter it under that name,
    // perhaps outside the runtime directory.
    if (st.st_nlink > 1) return fail(path + " has another name (a hard link); refusing to use it");
    return {};
}

// Opening a FIFO waits for its other end, so the open does not wait; once the file is
// known to be a regular one, the descriptor goes back to blocking as usual.
Result<int> openRuntimeFile(const std::string& path, int flags, const char* doing) {
    // The mode counts only when O_CREAT makes the file. O_NOFOLLOW covers just the last part of
    // the path, not the directories above it.
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return fail(whyNotOpened(path, errno, doing));
    Outcome usable = judgeOpened(fd, path);
    if (usable) {
        // Only O_NONBLOCK is cleared from the flags read back, so O_APPEND, which the log relies
        // on, survives.
        const int status = ::fcntl(fd, F_GETFL);
        if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
            usable = fail(std::string("could not ") + doing + " " + path + ": " + std::strerror(errno));
    }
    // A refused file's descriptor is closed here; an accepted one belongs to the caller.
    if (!usable) {
        ::close(fd);
        return fail(usable.error());
    }
    return fd;
}

}  // namespace

Result<int> createRuntimeFile(const std::string& path, int flags) {
    // Emptied only once judged: O_TRUNC would empty whatever was found.
    auto opened = openRuntimeFile(path, flags | O_CREAT, "create");
    if (!opened) return opened;
    const int fd = *opened;
    // The mode given to open does not affect a file that already existed, so one left at 0644 is
    // set to 0600 here.
    if (::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0) {
        // The reason is copied first, since close may change errno.
        const std::string why = std::strerror(errno);
        ::close(fd);
        return fail("could not create " + path + ": " + why);
    }
    return fd;
}

Result<std::string> readRuntimeFile(const std::string& path) {
    // Without O_CREAT a missing file is a failure, while an empty one gives an empty string.
    auto opened = openRuntimeFile(path, O_RDONLY, "read");
    if (!opened) return fail(opened.error());
    const int fd = *opened;
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that interrupts the read before any data arrives is no error, so the read is
        // tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const std::string why = std::strerror(errno);
            ::close(fd);
            return fail("could not read " + path + ": " + why);
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

}  // namespace zelvo
