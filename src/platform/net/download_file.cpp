#include "platform/net/download_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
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

// Hashes the file's bytes from `from` up to `until`, a buffer's size at a time; false
// once stop is set.
Result<bool> hashFileRange(int fd, const std::string& path, Sha256& hash, std::int64_t from, std::int64_t until,
                           const std::atomic<bool>& stop, std::vector<unsigned char>& buffer) {
    for (std::int64_t done = from; done < until;) {
        if (stop) return false;
        const ssize_t n = ::pread(fd, buffer.data(), std::min<std::int64_t>(buffer.size(), until - done), done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("Could not read " + path + ": " + (n < 0 ? why() : "it is shorter than it was"));
        hash.update(buffer.data(), static_cast<std::size_t>(n));
        done += n;
    }
    return true;
}

}  // namespace

// Hashes the body from the file, behind the transfer: the transfer's thread only tells
// how far the file goes, so that the digest costs it neither time nor a copy, and what
// waits to be hashed is on disk, not in memory. The bytes read back are the ones written.
class DownloadFile::Hasher {
public:
    Hasher(int fd, std::string path, Sha256& hash, std::int64_t from)
        : fd_(fd), path_(std::move(path)), hash_(hash), hashed_(from), end_(from) {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "Digest");
            run();
        });
    }
    // Stops at once, the digest unfinished.
    ~Hasher() {
        stopped_ = true;
        {
            std::lock_guard lock(mutex_);
            wake_.notify_one();
        }
        if (thread_.joinable()) thread_.join();
    }

    // The file holds the body up to end.
    void wrote(std::int64_t end) {
        std::lock_guard lock(mutex_);
        end_ = end;
        // A wake for each batch, not each piece of the transfer.
        if (idle_ && end_ - hashed_ >= kBatch) wake_.notify_one();
    }
    // Nothing more comes: the rest is hashed while the caller does its own part.
    void last() {
        std::lock_guard lock(mutex_);
        last_ = true;
        wake_.notify_one();
    }
    // After last(): every byte hashed, or why not.
    Outcome finish() {
        thread_.join();
        if (failure_) return fail(*failure_);
        return {};
    }

private:
    static constexpr std::int64_t kBatch = 1 << 20;
    static constexpr std::size_t kPiece = 256 * 1024;  // read and hashed while in the cache

    void run() {
        std::vector<unsigned char> buffer(kPiece);
        std::unique_lock lock(mutex_);
        for (;;) {
            idle_ = true;
            wake_.wait(lock, [&] { return stopped_ || last_ || end_ - hashed_ >= kBatch; });
            idle_ = false;
            if (stopped_ || end_ == hashed_) return;
            const std::int64_t from = hashed_, until = end_;
            lock.unlock();
            const auto hashed = hashFileRange(fd_, path_, hash_, from, until, stopped_, buffer);
            if (!hashed) failure_ = hashed.error();
            if (!hashed || !*hashed) return;
            lock.lock();
            hashed_ = until;
        }
    }

    const int fd_;
    const std::string path_;
    Sha256& hash_;
    std::optional<std::string> failure_;  // the thread's until it has ended
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::int64_t hashed_, end_;
    bool idle_ = false, last_ = false;
    std::thread thread_;
};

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
    stopHashing();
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
    return hashFileRange(fd_, path_, hash_, 0, kept_, stop, buffer);
}

void DownloadFile::startHashing(std::int64_t from) {
    end_ = from;
    if (!hashing_) return;
    try {
        hasher_ = std::make_unique<Hasher>(fd_, path_, hash_, from);
    } catch (const std::system_error&) {
        // No thread to be had: write() hashes as it goes.
    }
}

void DownloadFile::stopHashing() { hasher_.reset(); }

Outcome DownloadFile::begin(bool append, const std::string& validator) {
    stopHashing();
    pending_.clear();
    if (append && kept_ > 0) {
        if (::lseek(fd_, kept_, SEEK_SET) < 0) return fail("Could not write " + path_ + ": " + why());
        startHashing(kept_);
        return {};
    }
    // The old validator goes before the old bytes, so that the two never disagree.
    if (partial_) ::unlink(validatorPath().c_str());
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) < 0)
        return fail("Could not write " + path_ + ": " + why());
    kept_ = 0;
    hash_ = Sha256();
    startHashing(0);
    if (partial_ && !validator.empty()) return writeValidator(validatorPath(), validator);
    return {};
}

Outcome DownloadFile::write(const char* data, std::size_t size) {
    if (pending_.size() + size > kWriteBytes)
        if (auto flushed = flush(); !flushed) return flushed;
    if (size >= kWriteBytes) return writeOut(data, size);
    if (pending_.capacity() < kWriteBytes) pending_.reserve(kWriteBytes);
    pending_.insert(pending_.end(), data, data + size);
    return {};
}

Outcome DownloadFile::writeOut(const char* data, std::size_t size) {
    if (!writeAll(fd_, data, size)) return fail("Could not write " + path_ + ": " + why());
    end_ += static_cast<std::int64_t>(size);
    if (hasher_)
        hasher_->wrote(end_);
    else if (hashing_)
        hash_.update(data, size);
    return {};
}

Outcome DownloadFile::flush() {
    const auto written = writeOut(pending_.data(), pending_.size());
    pending_.clear();
    return written;
}

Outcome DownloadFile::complete() {
    if (auto flushed = flush(); !flushed) return flushed;
    if (hasher_) hasher_->last();
    const bool synced = ::fdatasync(fd_) == 0;
    const std::string reason = synced ? std::string() : why();
    if (hasher_) {
        const auto hashed = hasher_->finish();
        hasher_.reset();
        if (!hashed) return hashed;
    }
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
    stopHashing();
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
    // What came in is kept to be continued, as far as it could be written.
    if (fd_ >= 0) (void)flush();
    stopHashing();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace zelvo::linux_platform
