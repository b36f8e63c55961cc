#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>

namespace zelvo {

bool readWholeFile(const std::string& path, std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // In large reads, sized by the file where it tells its size: a byte at a time costs
    // a recording's send a fifth of a millisecond. A file that grows meanwhile is read on.
    struct stat info{};
    const std::size_t expected = ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    std::string buffer(std::max<std::size_t>(expected + 1, 64 * 1024), '\0');
    std::size_t filled = 0;
    bool ok = true;
    for (;;) {
        if (filled == buffer.size()) buffer.resize(buffer.size() * 2);
        const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    if (!ok) return false;
    buffer.resize(filled);
    bytes = std::move(buffer);
    return true;
}

bool makeParentDirectories(const std::string& path, mode_t mode) {
    for (std::size_t pos = 1; (pos = path.find('/', pos)) != std::string::npos; ++pos)
        if (::mkdir(path.substr(0, pos).c_str(), mode) != 0 && errno != EEXIST) return false;
    return true;
}

std::string lastPathComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentDirectory(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeFileAtomically(const std::string& path, const std::string& content) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string temp = path + ".tmp-" + std::to_string(random() % 1000000000ULL);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = writeAll(fd, content);
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

std::optional<std::string> writableByOthers(const std::string& top) {
    namespace fs = std::filesystem;
    const auto byOthers = [](const fs::file_status& status) {
        return !fs::is_symlink(status) &&
               (status.permissions() & (fs::perms::group_write | fs::perms::others_write)) != fs::perms::none;
    };
    std::error_code error;
    const auto status = fs::symlink_status(top, error);
    if (error || fs::is_symlink(status)) return std::nullopt;
    if (byOthers(status)) return ".";
    if (!fs::is_directory(status)) return std::nullopt;
    for (fs::recursive_directory_iterator it(top, error), end; !error && it != end; it.increment(error)) {
        const auto entry = it->symlink_status(error);
        if (error) break;
        if (byOthers(entry)) return it->path().lexically_relative(top).string();
    }
    return std::nullopt;
}

}  // namespace zelvo
