#include "platform/net/curl_download_session.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/net/curl_options.h"
#include "platform/net/download_file.h"

namespace zelvo::linux_platform {

namespace {

using platform::DownloadError;
using Kind = platform::DownloadError::Kind;
using Clock = std::chrono::steady_clock;

constexpr auto kProgressInterval = std::chrono::milliseconds(250);
constexpr long kBufferBytes = 256 * 1024;
constexpr long kMaxRedirects = 20;

DownloadError cancelledError() { return {Kind::cancelled, "cancelled"}; }
DownloadError tooLargeError(std::int64_t maxBytes) {
    return {Kind::tooLarge, "The download is larger than " + std::to_string(maxBytes) + " bytes."};
}

// Neither a listed length nor a ceiling lets a body grow past it.
std::int64_t capOf(const platform::DownloadRequest& request) {
    if (request.size < 0) return request.maxBytes;
    if (request.maxBytes < 0) return request.size;
    return std::min(request.size, request.maxBytes);
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

std::string trimmed(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    const auto end = text.find_last_not_of(" \t\r\n");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

// The first byte's offset in "bytes 100-199/200", or -1; the total (-1 for "*") into total.
std::int64_t rangeStart(const std::string& contentRange, std::int64_t& total) {
    long long first = -1, last = -1;
    char rest[32] = {0};
    if (std::sscanf(contentRange.c_str(), "bytes %lld-%lld/%31s", &first, &last, rest) != 3) return -1;
    total = rest[0] == '*' ? -1 : std::atoll(rest);
    return first;
}

// What a continuation may send in If-Range: a strong entity tag, else the date of the
// last change (a weak tag cannot validate a range).
std::string validatorOf(const std::map<std::string, std::string>& headers) {
    if (auto tag = headers.find("etag"); tag != headers.end() && !tag->second.starts_with("W/")) return tag->second;
    if (auto date = headers.find("last-modified"); date != headers.end()) return date->second;
    return {};
}

// One download on a thread of its own. How its calls reach the caller is up to the
// subclass; the order and the cancel rules are kept here.
class Transfer : public platform::DownloadTask, public std::enable_shared_from_this<Transfer> {
public:
    Transfer(platform::DownloadRequest request, double stallSeconds)
        : request_(std::move(request)), cap_(capOf(request_)), stallSeconds_(stallSeconds) {}

    void start() override {
        {
            std::lock_guard lock(mutex_);
            if (started_) return;
            started_ = true;
        }
        std::thread([self = shared_from_this()] {
            pthread_setname_np(pthread_self(), "Download");
            self->reportEnd(self->transfer());
        }).detach();
    }

    void cancel() override {
        std::lock_guard lock(mutex_);
        if (ended_ || finishBegun_ || cancelled_) return;
        cancelled_ = true;
        stop_ = true;
        if (multi_) curl_multi_wakeup(multi_);
    }

protected:
    virtual void reportProgress(std::int64_t written, std::int64_t expected) = 0;
    // Returns once the finish call has returned, or has been left out for a cancel.
    virtual void reportFinish(const platform::DownloadResponse& response) = 0;
    virtual void reportEnd(std::optional<DownloadError> error) = 0;

    // On the caller's side, before the finish call: false when cancelled. Once it
    // has begun, cancel does nothing.
    bool beginFinish() {
        std::lock_guard lock(mutex_);
        if (cancelled_) return false;
        finishBegun_ = true;
        return true;
    }
    // The end as the caller sees it.
    std::optional<DownloadError> end(std::optional<DownloadError> error) {
        std::lock_guard lock(mutex_);
        ended_ = true;
        if (cancelled_) return cancelledError();
        return error;
    }
    bool cancelled() {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

private:
    std::optional<DownloadError> transfer();
    // One GET of the URL, continuing the kept part if there is one.
    std::optional<DownloadError> request();
    std::optional<DownloadError> perform(CURL* easy, CURLM* multi, const char* errorText);
    // Keeps what a later request can continue; an answer that was not the file is discarded.
    void breakOff() {
        if (answerUsable_ || !bodyBegun_)
            file_->keepForLater();
        else
            file_->discard();
    }
    bool beginBody();
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);

    const platform::DownloadRequest request_;
    const std::int64_t cap_;  // the longest body taken, -1 for any
    const double stallSeconds_;

    std::mutex mutex_;
    bool started_ = false, cancelled_ = false, finishBegun_ = false, ended_ = false;
    CURLM* multi_ = nullptr;  // while the transfer runs, for a cancel to wake it
    std::atomic<bool> stop_{false};

    // The worker's own.
    CURL* easy_ = nullptr;
    std::unique_ptr<DownloadFile> file_;
    std::map<std::string, std::string> headers_;  // of the answer coming in, by lower-case name
    bool bodyBegun_ = false, answerUsable_ = false;
    // A 416 to a continuation: the kept file is the whole one, or of no use.
    bool keptWhole_ = false, startOver_ = false;
    std::optional<DownloadError> bodyFailure_;
    long status_ = 0;
    std::int64_t resumedFrom_ = 0, written_ = 0, expected_ = -1, reported_ = -1;
    Clock::time_point lastActivity_;
    std::optional<Clock::time_point> lastReport_;
};

std::optional<DownloadError> Transfer::transfer() {
    auto opened = DownloadFile::open(request_, stop_);
    if (!opened) return DownloadError{Kind::file, opened.error()};
    file_ = std::move(*opened);
    if (!file_) return cancelledError();
    if (stop_) {
        file_->discard();
        return cancelledError();
    }
    auto hashed = file_->hashKeptPart(stop_);
    if (!hashed || !*hashed) {
        file_->discard();
        return hashed ? cancelledError() : DownloadError{Kind::file, hashed.error()};
    }

    auto failure = request();
    if (startOver_ && !stop_ && !bodyFailure_) {
        // The kept part belongs to no file the server has: all of it again, which the
        // user need not hear of.
        startOver_ = false;
        headers_.clear();
        bodyBegun_ = answerUsable_ = false;
        status_ = 0;
        if (auto emptied = file_->begin(false, ""); !emptied)
            bodyFailure_ = DownloadError{Kind::file, emptied.error()};
        else
            failure = request();
    }

    if (stop_) {
        file_->discard();
        return cancelledError();
    }
    if (bodyFailure_) {
        file_->discard();
        return bodyFailure_;
    }
    if (failure) {
        failure->received = bodyBegun_ ? written_ : file_->keptBytes();
        breakOff();
        return failure;
    }
    if (written_ != reported_ && (written_ > resumedFrom_ || keptWhole_)) reportProgress(written_, expected_);
    if (auto completed = file_->complete(); !completed) {
        file_->discard();
        return DownloadError{Kind::file, completed.error()};
    }
    reportFinish({status_, file_->path(), resumedFrom_, file_->digest()});
    file_->discard();
    return std::nullopt;
}

std::optional<DownloadError> Transfer::request() {
    initialiseCurl();
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    char errorText[CURL_ERROR_SIZE];
    curl_slist* headers = nullptr;
    std::optional<DownloadError> failure;
    if (!easy || !multi) {
        failure = DownloadError{Kind::transport, "could not create an HTTP request"};
    } else {
        easy_ = easy;
        setSharedOptions(easy, errorText, request_.url);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kBufferBytes);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        if (file_->keptBytes() > 0) {
            const std::string range = std::to_string(file_->keptBytes()) + "-";
            curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
            headers = curl_slist_append(headers, ("If-Range: " + file_->keptValidator()).c_str());
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        }
        failure = perform(easy, multi, errorText);
        // An empty body never reaches onBody.
        if (!failure && !stop_ && !bodyFailure_ && !bodyBegun_) beginBody();
    }
    if (multi) {
        if (easy) curl_multi_remove_handle(multi, easy);
        curl_multi_cleanup(multi);
    }
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    easy_ = nullptr;
    return failure;
}

std::optional<DownloadError> Transfer::perform(CURL* easy, CURLM* multi, const char* errorText) {
    curl_multi_add_handle(multi, easy);
    {
        std::lock_guard lock(mutex_);
        multi_ = multi;
    }
    const auto limit = std::chrono::duration<double>(stallSeconds_);
    lastActivity_ = Clock::now();
    std::optional<DownloadError> failure;
    for (;;) {
        int running = 0;
        if (const CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK) {
            failure = DownloadError{Kind::transport, curl_multi_strerror(code)};
            break;
        }
        if (!running || stop_) break;
        const auto idle = Clock::now() - lastActivity_;
        if (idle >= limit) {
            failure = DownloadError{Kind::stalled, "The download stalled for " + secondsText(stallSeconds_) + " seconds."};
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - idle).count() + 1;
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(left, 1000)), nullptr);
    }
    {
        std::lock_guard lock(mutex_);
        multi_ = nullptr;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued))
        if (message->msg == CURLMSG_DONE && message->data.result != CURLE_OK && !failure)
            failure = DownloadError{failureKind(message->data.result, request_.url),
                                    describeFailure(message->data.result, errorText)};
    return failure;
}

bool Transfer::beginBody() {
    bodyBegun_ = true;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status_);
    curl_off_t length = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    answerUsable_ = status_ == 200 || status_ == 206;
    const std::int64_t kept = file_->keptBytes();
    bool append = false;
    if (kept > 0 && status_ == 416) {
        if (kept != request_.size) {
            startOver_ = true;
            return false;
        }
        // The file was whole when the transfer that kept it ended; its digest decides.
        keptWhole_ = answerUsable_ = true;
        resumedFrom_ = written_ = expected_ = kept;
        return true;
    }
    if (kept > 0 && status_ == 206) {
        std::int64_t total = -1;
        const auto range = headers_.find("content-range");
        if (range == headers_.end() || rangeStart(range->second, total) != kept) {
            bodyFailure_ = DownloadError{Kind::transport, "The server did not continue the file where it stopped."};
            return false;
        }
        append = true;
        resumedFrom_ = kept;
        expected_ = length >= 0 ? kept + length : total;
    } else {
        expected_ = length >= 0 ? length : -1;
    }
    if (cap_ >= 0 && expected_ > cap_) {
        bodyFailure_ = tooLargeError(cap_);
        return false;
    }
    if (auto begun = file_->begin(append, answerUsable_ ? validatorOf(headers_) : std::string()); !begun) {
        bodyFailure_ = DownloadError{Kind::file, begun.error()};
        return false;
    }
    written_ = resumedFrom_;
    return true;
}

std::size_t Transfer::onHeader(char* data, std::size_t size, std::size_t count, void* userdata) {
    auto* self = static_cast<Transfer*>(userdata);
    self->lastActivity_ = Clock::now();
    const std::string line(data, size * count);
    // Each answer of a redirect chain starts with its status line.
    if (line.starts_with("HTTP/")) {
        self->headers_.clear();
    } else if (const auto colon = line.find(':'); colon != std::string::npos) {
        std::string name = trimmed(line.substr(0, colon));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        self->headers_[name] = trimmed(line.substr(colon + 1));
    }
    return size * count;
}

std::size_t Transfer::onBody(char* data, std::size_t size, std::size_t count, void* userdata) {
    auto* self = static_cast<Transfer*>(userdata);
    const auto now = Clock::now();
    self->lastActivity_ = now;
    if (self->stop_) return CURL_WRITEFUNC_ERROR;
    if (!self->bodyBegun_ && !self->beginBody()) return CURL_WRITEFUNC_ERROR;
    if (self->keptWhole_) return size * count;  // the refusal's text, not the file's
    // A server that does not stop sending would fill the disk.
    const auto bytes = static_cast<std::int64_t>(size * count);
    if (self->cap_ >= 0 && bytes > self->cap_ - self->written_) {
        self->bodyFailure_ = tooLargeError(self->cap_);
        return CURL_WRITEFUNC_ERROR;
    }
    if (auto written = self->file_->write(data, size * count); !written) {
        self->bodyFailure_ = DownloadError{Kind::file, written.error()};
        return CURL_WRITEFUNC_ERROR;
    }
    self->written_ += bytes;
    if (!self->lastReport_ || now - *self->lastReport_ >= kProgressInterval) {
        self->lastReport_ = now;
        self->reported_ = self->written_;
        self->reportProgress(self->written_, self->expected_);
    }
    return size * count;
}

// The delegate's calls, queued on the main queue.
class MainQueueTransfer : public Transfer {
public:
    MainQueueTransfer(platform::DownloadRequest request, double stallSeconds, platform::EventLoop& mainQueue,
                      platform::DownloadDelegate delegate)
        : Transfer(std::move(request), stallSeconds), mainQueue_(mainQueue), delegate_(std::move(delegate)) {}

private:
    std::shared_ptr<MainQueueTransfer> self() {
        return std::static_pointer_cast<MainQueueTransfer>(shared_from_this());
    }
    void reportProgress(std::int64_t written, std::int64_t expected) override {
        mainQueue_.async([self = self(), written, expected] {
            if (!self->cancelled() && self->delegate_.progress) self->delegate_.progress(*self, written, expected);
        });
    }
    void reportFinish(const platform::DownloadResponse& response) override {
        std::promise<void> returned;
        mainQueue_.async([self = self(), &response, &returned] {
            struct Signal {
                std::promise<void>& promise;
                ~Signal() { promise.set_value(); }
            } signal{returned};
            if (self->beginFinish() && self->delegate_.finish) self->delegate_.finish(*self, response);
        });
        returned.get_future().wait();
    }
    void reportEnd(std::optional<DownloadError> error) override {
        mainQueue_.async([self = self(), error = std::move(error)] {
            const auto seen = self->end(error);
            if (self->delegate_.completion) self->delegate_.completion(*self, seen);
        });
    }

    platform::EventLoop& mainQueue_;
    const platform::DownloadDelegate delegate_;
};

// One call on the worker, with the file while it runs.
class WorkerTransfer : public Transfer {
public:
    WorkerTransfer(platform::DownloadRequest request, double stallSeconds,
                   std::function<void(platform::DownloadOutcome)> completion)
        : Transfer(std::move(request), stallSeconds), completion_(std::move(completion)) {}

private:
    void reportProgress(std::int64_t, std::int64_t) override {}
    void reportFinish(const platform::DownloadResponse& response) override {
        if (!beginFinish()) return;
        finished_ = true;
        if (completion_) completion_({std::nullopt, response});
    }
    void reportEnd(std::optional<DownloadError> error) override {
        const auto seen = end(std::move(error));
        if (!finished_ && completion_) completion_({seen, {}});
    }

    const std::function<void(platform::DownloadOutcome)> completion_;
    bool finished_ = false;
};

}  // namespace

CurlDownloadSession::CurlDownloadSession(platform::EventLoop& mainQueue, double stallSeconds)
    : mainQueue_(mainQueue), stallSeconds_(stallSeconds) {}

std::shared_ptr<platform::DownloadTask> CurlDownloadSession::downloadTask(platform::DownloadRequest request,
                                                                          platform::DownloadDelegate delegate) {
    return std::make_shared<MainQueueTransfer>(std::move(request), stallSeconds_, mainQueue_, std::move(delegate));
}

std::shared_ptr<platform::DownloadTask> CurlDownloadSession::downloadTaskOnWorker(
    platform::DownloadRequest request, std::function<void(platform::DownloadOutcome)> completion) {
    return std::make_shared<WorkerTransfer>(std::move(request), stallSeconds_, std::move(completion));
}

}  // namespace zelvo::linux_platform
