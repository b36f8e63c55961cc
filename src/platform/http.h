#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelvo::platform {

struct HttpRequest {
    std::string url;
    std::string method = "GET";
    double timeoutSeconds = 60.0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A response body past this size fails the request with bodyLimitError's message.
    std::size_t maxBodyBytes = 1024 * 1024;
};

// The failure of a request whose response body passed its limit, in KB or MB where the
// limit is a whole number of them.
inline std::string bodyLimitError(std::size_t limit) {
    std::string size;
    if (limit >= 1024 * 1024 && limit % (1024 * 1024) == 0)
        size = std::to_string(limit / (1024 * 1024)) + " MB";
    else if (limit >= 1024 && limit % 1024 == 0)
        size = std::to_string(limit / 1024) + " KB";
    else
        size = std::to_string(limit) + " bytes";
    return "The response is larger than " + size + ".";
}

// What a data task ends with: an error, or a response with its status and body.
struct HttpResult {
    std::optional<std::string> error;  // the transport failure's description
    long status = 0;                   // the HTTP status when a response arrived
    std::optional<std::string> body;
};

// An HTTP session whose caches and cookies live in memory only.
class HttpSession {
public:
    virtual ~HttpSession() = default;
    // Starts the request and returns at once; the completion runs on a worker thread.
    virtual void dataTask(HttpRequest request, std::function<void(HttpResult)> completion) = 0;
};

}  // namespace zelvo::platform
