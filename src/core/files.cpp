#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace zelvo {

bool readWholeFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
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
