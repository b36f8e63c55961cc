#include "platform/net/curl_session.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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

}  // namespace

CurlSession::CurlSession() = default;

platform::HttpResult CurlSession::perform(const platform::HttpRequest& request) {
    platform::HttpResult result;
    initialiseCurl();
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = "could not create an HTTP request";
        return result;
    }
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
    curl_easy_cleanup(curl);
    return result;
}

void CurlSession::dataTask(platform::HttpRequest request, std::function<void(platform::HttpResult)> completion) {
    std::thread([request = std::move(request), completion = std::move(completion)] {
        pthread_setname_np(pthread_self(), "HTTP");
        completion(perform(request));
    }).detach();
}

}  // namespace zelvo::linux_platform
