#include "platform/net/curl_session.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/net/curl_options.h"

namespace zelvo::linux_platform {

namespace {

struct Body {
    std::string bytes;
    std::size_t limit;
    bool overLimit = false;
};

// Refusing the bytes (a short count) ends the transfer at once.
std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* userdata) {
    auto& body = *static_cast<Body*>(userdata);
    if (size * count > body.limit - body.bytes.size()) {
        body.overLimit = true;
        return 0;
    }
    body.bytes.append(data, size * count);
    return size * count;
}

// A thread whose request has ended waits a while for the next one, with its handle and
// the connection that keeps: a dictation soon after another neither waits for a new
// thread to be scheduled nor connects anew. Only one waits so; it ends after a few seconds
// (about as long as a server keeps an idle connection open), so that none stays for the
// rest of the day, nor past the first few seconds of an idle daemon.
class RequestThreads {
public:
    // Never destroyed: its idle threads wait on it to the end of the process.
    static RequestThreads& shared() {
        static auto* threads = new RequestThreads;
        return *threads;
    }

    void run(std::function<void(CURL*)> work) {
        {
            std::lock_guard lock(mutex_);
            if (idle_ > 0) {
                --idle_;
                queued_.push_back(std::move(work));
                wake_.notify_one();
                return;
            }
        }
        std::thread([this, work = std::move(work)]() mutable { serve(std::move(work)); }).detach();
    }

private:
    static constexpr auto kIdleLimit = std::chrono::seconds(3);
    // The daemon's requests come one after another; after a burst (an update check beside
    // a model listing, many at once in the tests) the rest end at once instead of each
    // holding its stack and handle.
    static constexpr int kMostIdle = 1;

    void serve(std::function<void(CURL*)> work) {
        pthread_setname_np(pthread_self(), "HTTP");
        initialiseCurl();
        CURL* curl = curl_easy_init();
        for (;;) {
            work(curl);
            work = nullptr;
            std::unique_lock lock(mutex_);
            if (idle_ >= kMostIdle) break;
            ++idle_;
            if (!wake_.wait_for(lock, kIdleLimit, [&] { return !queued_.empty(); })) {
                --idle_;
                break;
            }
            work = std::move(queued_.front());
            queued_.pop_front();
        }
        if (curl) curl_easy_cleanup(curl);
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    int idle_ = 0;  // threads waiting, less those a queued request is already promised to
    std::deque<std::function<void(CURL*)>> queued_;
};

}  // namespace

CurlSession::CurlSession() = default;

platform::HttpResult CurlSession::perform(const platform::HttpRequest& request) {
    initialiseCurl();
    CURL* curl = curl_easy_init();
    auto result = perform(curl, request);
    if (curl) curl_easy_cleanup(curl);
    return result;
}

platform::HttpResult CurlSession::perform(CURL* curl, const platform::HttpRequest& request) {
    platform::HttpResult result;
    if (!curl) {
        result.error = "could not create an HTTP request";
        return result;
    }
    // Nothing of the last request's options is left; its connection is.
    curl_easy_reset(curl);
    char errorText[CURL_ERROR_SIZE];
    Body body{{}, request.maxBodyBytes};
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // No "100-continue" round trip before the body.
    headers = curl_slist_append(headers, "Expect:");

    setSharedOptions(curl, errorText, request.url);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::llround(request.timeoutSeconds * 1000)));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // A declared length past the limit fails before any of the body is read.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(std::min<std::uint64_t>(request.maxBodyBytes, INT64_MAX)));
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const CURLcode code = curl_easy_perform(curl);
    if ((code == CURLE_WRITE_ERROR && body.overLimit) || code == CURLE_FILESIZE_EXCEEDED) {
        result.error = platform::bodyLimitError(request.maxBodyBytes);
    } else if (code != CURLE_OK) {
        result.error = describeFailure(code, errorText);
    } else {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        result.status = status;
        result.body = std::move(body.bytes);
    }
    curl_slist_free_all(headers);
    return result;
}

void CurlSession::dataTask(platform::HttpRequest request, std::function<void(platform::HttpResult)> completion) {
    RequestThreads::shared().run([request = std::move(request), completion = std::move(completion)](CURL* curl) {
        completion(perform(curl, request));
    });
}

}  // namespace zelvo::linux_platform
