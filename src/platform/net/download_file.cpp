#include "platform/net/download_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/files.h"

namespace zelvo::linux_platform {

namespace {

std::string why() { return std::strerror(errno); }

// The validator a continuation needs, or empty: missing, unreadable, or of a file that
// has nothing to continue.
std::string readValidator(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof buffer) return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

Outcome writeValidator(const std::string& path, const std::string& validator) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail("Could not write " + path + ": " + why());
    const bool written = writeAll(fd, validator.data(), validator.size());
    ::close(fd);
    if (!written) return fail("Could not write " + path + ": " + why());
    return {};
}

// The partial file, created if missing, under an exclusive lock; -1 when stop came
// first. A task that held the lock before may have removed the file meanwhile: then
// open what the path names now.
Result<int> openLocked(const std::string& path, const std::atomic<bool>& stop) {
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return fail("Could not create " + path + ": " + why());
        int locked;
        // Polled, so that a cancel need not wait for the other task.
        while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && (errno == EWOULDBLOCK || errno == EINTR) && !stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (locked != 0 && stop) {
            ::close(fd);
            return -1;
        }
        struct stat opened, named;
        if (locked == 0 && ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
            return fd;
        ::close(fd);
        if (locked != 0) return fail("Could not lock " + path + ": " + why());
    }
}

}  // namespace

DownloadFile::DownloadFile(std::string path, int fd, bool partial, bool hashing)
    : path_(std::move(path)), fd_(fd), partial_(partial), hashing_(hashing) {
    struct stat status;
    if (::fstat(fd_, &status) == 0) {
        device_ = status.st_dev;
        inode_ = status.st_ino;
        if (partial_) kept_ = status.st_size;
    }
}

DownloadFile::~DownloadFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<DownloadFile>> DownloadFile::open(const platform::DownloadRequest& request,
                                                         const std::atomic<bool>& stop) {
    if (!request.partialFile.empty()) {
        auto fd = openLocked(request.partialFile, stop);
        if (!fd) return fail(fd.error());
        if (*fd < 0) return std::unique_ptr<DownloadFile>();
        std::unique_ptr<DownloadFile> file(new DownloadFile(request.partialFile, *fd, true, request.sha256));
        file->keptValidator_ = file->kept_ > 0 ? readValidator(file->validatorPath()) : std::string();
        if (file->keptValidator_.empty()) file->kept_ = 0;
        return file;
    }
    std::string path = request.directory + "/.download-XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return fail("Could not create a file in " + request.directory + ": " + why());
    // mkostemp makes it owner-only; the finished file is an ordinary one.
    ::fchmod(fd, 0644);
    return std::unique_ptr<DownloadFile>(new DownloadFile(std::move(path), fd, false, request.sha256));
}

Result<bool> DownloadFile::hashKeptPart(const std::atomic<bool>& stop) {
    if (!hashing_) return true;
    std::vector<unsigned char> buffer(1 << 20);
    for (std::int64_t done = 0; done < kept_;) {
        if (stop) return false;
        const ssize_t n = ::pread(fd_, buffer.data(), std::min<std::int64_t>(buffer.size(), kept_ - done), done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("Could not read " + path_ + ": " + (n < 0 ? why() : "it is shorter than it was"));
        hash_.update(buffer.data(), static_cast<std::size_t>(n));
        done += n;
    }
    return true;
}

Outcome DownloadFile::begin(bool append, const std::string& validator) {
    if (append && kept_ > 0) {
        if (::lseek(fd_, kept_, SEEK_SET) < 0) return fail("Could not write " + path_ + ": " + why());
        return {};
    }
    // The old validator goes before the old bytes, so that the two never disagree.
    if (partial_) ::unlink(validatorPath().c_str());
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) < 0)
        return fail("Could not write " + path_ + ": " + why());
    kept_ = 0;
    hash_ = Sha256();
    if (partial_ && !validator.empty()) return writeValidator(validatorPath(), validator);
    return {};
}

Outcome DownloadFile::write(const char* data, std::size_t size) {
    if (!writeAll(fd_, data, size)) return fail("Could not write " + path_ + ": " + why());
    if (hashing_) hash_.update(data, size);
    return {};
}

Outcome DownloadFile::complete() {
    const bool synced = ::fdatasync(fd_) == 0;
    const std::string reason = synced ? std::string() : why();
    if (hashing_) digest_ = hash_.hex();
    if (!synced) return fail("Could not write " + path_ + ": " + reason);
    return {};
}

std::string DownloadFile::digest() { return digest_; }

bool DownloadFile::stillOurs() const {
    struct stat named;
    return ::stat(path_.c_str(), &named) == 0 && named.st_dev == device_ && named.st_ino == inode_;
}

void DownloadFile::discard() {
    if (stillOurs()) {
        if (partial_) ::unlink(validatorPath().c_str());
        ::unlink(path_.c_str());
    }
    // Closing releases the lock: the removal is done before another task looks.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void DownloadFile::keepForLater() {
    if (!partial_) return discard();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace zelvo::linux_platform
