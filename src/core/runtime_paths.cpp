#include "core/runtime_paths.h"

#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace zelvo {

std::string outputPath;
std::string logPath;
std::string pidPath;
std::string commandDir;

RuntimeDirError prepareRuntimeDirectory(const std::string& dir) {
    if (!makeParentDirectories(dir, 0755)) return "cannot create the parents of " + dir + ": " + std::strerror(errno);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot create " + dir + ": " + std::strerror(errno);
    // Open without following a link, then judge what was opened: the directory is
    // shared by all users of the machine, so another user could have planted it.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        struct stat st {};
        if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return dir + " is a symbolic link; refusing to use it";
        return "cannot open " + dir + ": " + std::strerror(errno);
    }
    struct stat st {};
    RuntimeDirError error;
    if (::fstat(fd, &st) != 0) {
        error = "cannot inspect " + dir + ": " + std::strerror(errno);
    } else if (st.st_uid != ::geteuid()) {
        error = dir + " belongs to another user (uid " + std::to_string(st.st_uid) + "); refusing to use it";
    } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        error = "cannot restrict " + dir + " to its owner: " + std::strerror(errno);
    }
    ::close(fd);
    return error;
}

int createRuntimeFile(const std::string& path, int extraFlags) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | extraFlags, 0600);
    if (fd >= 0) ::fchmod(fd, 0600);
    return fd;
}

bool writeFileAtomically(const std::string& path, const std::string& content) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string temp = path + ".tmp-" + std::to_string(random() % 1000000000ULL);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace zelvo
