#include "core/runtime_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/files.h"

namespace zelvo {

std::string outputPath;
std::string logPath;
std::string pidPath;
std::string commandDir;

Outcome prepareRuntimeDirectory(const std::string& dir) {
    if (!makeParentDirectories(dir, 0755)) return fail("cannot create the parents of " + dir + ": " + std::strerror(errno));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot create " + dir + ": " + std::strerror(errno));
    // Open without following a link, then judge what was opened: the directory is
    // shared by all users of the machine, so another user could have planted it.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        struct stat st {};
        if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return fail(dir + " is a symbolic link; refusing to use it");
        return fail("cannot open " + dir + ": " + std::strerror(errno));
    }
    struct stat st {};
    Outcome outcome;
    if (::fstat(fd, &st) != 0) {
        outcome = fail("cannot inspect " + dir + ": " + std::strerror(errno));
    } else if (st.st_uid != ::geteuid()) {
        outcome = fail(dir + " belongs to another user (uid " + std::to_string(st.st_uid) + "); refusing to use it");
    } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        outcome = fail("cannot restrict " + dir + " to its owner: " + std::strerror(errno));
    }
    ::close(fd);
    return outcome;
}

int createRuntimeFile(const std::string& path, int extraFlags) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | extraFlags, 0600);
    if (fd >= 0) ::fchmod(fd, 0600);
    return fd;
}


}  // namespace zelvo
