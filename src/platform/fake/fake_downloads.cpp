#include "platform/fake/fake_downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/digest.h"
#include "core/files.h"
#include "platform/services.h"

namespace zelvo::fake {

namespace {

using Kind = platform::DownloadError::Kind;

std::string sha256Of(const std::string& path) {
    std::string bytes;
    readWholeFile(path, bytes);
    return sha256Hex(bytes);
}

bool writeTo(int fd, const std::string& bytes) {
    const bool written = writeAll(fd, bytes);
    ::close(fd);
    return written;
}

// Where the body goes, and how many bytes of an earlier transfer the file keeps.
std::optional<std::string> writeBody(const platform::DownloadRequest& request, long status, const std::string& body,
                                     std::int64_t& resumedFrom) {
    resumedFrom = 0;
    if (!request.partialFile.empty()) {
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (status == 206 ? O_APPEND : O_TRUNC);
        const int fd = ::open(request.partialFile.c_str(), flags, 0644);
        if (fd < 0) return std::nullopt;
        if (status == 206) resumedFrom = ::lseek(fd, 0, SEEK_END);
        if (!writeTo(fd, body)) return std::nullopt;
        return request.partialFile;
    }
    std::string path = request.directory + "/.download-XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0 || !writeTo(fd, body)) return std::nullopt;
    return path;
}

void runOnAThread(const std::function<void()>& work) { std::thread(work).join(); }

}  // namespace

void FakeDownloadTask::start() {
    if (started) return;
    started = true;
    if (cancelled) endCancelled();
}

void FakeDownloadTask::cancel() {
    if (cancelled || finished_ || ended_) return;
    cancelled = true;
    if (!request.partialFile.empty()) {
        ::unlink(request.partialFile.c_str());
        ::unlink(platform::validatorFile(request.partialFile).c_str());
    }
    if (started) endCancelled();
}

void FakeDownloadTask::endCancelled() {
    const platform::DownloadError cancelledError{Kind::cancelled, "cancelled"};
    if (onWorker) {
        deliverEnd(cancelledError);
        return;
    }
    // As the platform does: later, on the main queue, once the transfer has stopped.
    platform::loop().async([this, cancelledError] { deliverEnd(cancelledError); });
}

bool FakeDownloadTask::progress(std::int64_t written, std::int64_t expected) {
    if (!canCall()) return false;
    progressReported.push_back(written);
    if (!onWorker && delegate_.progress) delegate_.progress(*this, written, expected);
    return true;
}

bool FakeDownloadTask::finish(long status, const std::string& body) {
    if (!canCall()) return false;
    platform::DownloadResponse response;
    response.status = status;
    auto file = writeBody(request, status, body, response.resumedFrom);
    if (!file) {
        deliverEnd(platform::DownloadError{Kind::file, std::string("Could not write the download: ") + std::strerror(errno)});
        return false;
    }
    // As the platform refuses a body past the request's size.
    if (request.size >= 0 && std::filesystem::file_size(*file) > static_cast<std::uintmax_t>(request.size)) {
        std::filesystem::remove(*file);
        if (!request.partialFile.empty()) std::filesystem::remove(platform::validatorFile(request.partialFile));
        deliverEnd(platform::DownloadError{Kind::tooLarge, "The download is larger than the listed size."});
        return false;
    }
    response.file = finishedFile = *file;
    if (request.sha256) response.sha256 = sha256Of(*file);
    finished_ = true;
    if (onWorker) {
        runOnAThread([&] {
            if (workerCompletion_) workerCompletion_({std::nullopt, response});
        });
    } else if (delegate_.finish) {
        delegate_.finish(*this, response);
    }
    ::unlink(response.file.c_str());
    if (!request.partialFile.empty()) ::unlink(platform::validatorFile(request.partialFile).c_str());
    return true;
}

bool FakeDownloadTask::complete(std::optional<platform::DownloadError> error) {
    if (!started || cancelled || ended_) return false;
    if (finished_) error.reset();
    deliverEnd(std::move(error));
    return true;
}

bool FakeDownloadTask::succeed(const std::string& body) {
    const auto size = static_cast<std::int64_t>(body.size());
    return progress(size, size) && finish(200, body) && complete();
}

bool FakeDownloadTask::breakOff(const std::string& bodyPart, const std::string& message) {
    if (!canCall()) return false;
    std::int64_t received = static_cast<std::int64_t>(bodyPart.size());
    if (!request.partialFile.empty()) {
        const int fd = ::open(request.partialFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) writeTo(fd, bodyPart);
        struct stat status {};
        if (::stat(request.partialFile.c_str(), &status) == 0) received = status.st_size;
    }
    deliverEnd(platform::DownloadError{Kind::brokenOff, message, received});
    return true;
}

void FakeDownloadTask::deliverEnd(std::optional<platform::DownloadError> error) {
    if (ended_) return;
    ended_ = true;
    if (onWorker) {
        if (finished_) return;
        runOnAThread([&] {
            if (workerCompletion_) workerCompletion_({error, {}});
        });
    } else if (delegate_.completion) {
        delegate_.completion(*this, error);
    }
}

std::shared_ptr<platform::DownloadTask> FakeDownloadSession::downloadTask(platform::DownloadRequest request,
                                                                          platform::DownloadDelegate delegate) {
    auto task = std::make_shared<FakeDownloadTask>();
    task->request = std::move(request);
    task->delegate_ = std::move(delegate);
    tasks.push_back(task);
    return task;
}

std::shared_ptr<platform::DownloadTask> FakeDownloadSession::downloadTaskOnWorker(
    platform::DownloadRequest request, std::function<void(platform::DownloadOutcome)> completion) {
    auto task = std::make_shared<FakeDownloadTask>();
    task->request = std::move(request);
    task->workerCompletion_ = std::move(completion);
    task->onWorker = true;
    tasks.push_back(task);
    return task;
}

}  // namespace zelvo::fake
