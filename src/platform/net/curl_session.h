#pragma once
#include <curl/curl.h>

#include "platform/http.h"

namespace zelvo::linux_platform {

// Data tasks on libcurl, each on a worker thread of its own. Nothing is kept between
// requests (no cookie jar, no cache): the ephemeral session. A thread whose request has
// ended takes the next one for three seconds, with its connection kept alive.
class CurlSession : public platform::HttpSession {
public:
    CurlSession();
    void dataTask(platform::HttpRequest request, std::function<void(platform::HttpResult)> completion) override;

    // Runs one request to its end on the calling thread.
    static platform::HttpResult perform(const platform::HttpRequest& request);
    // The same on a handle that may hold a connection from an earlier request.
    static platform::HttpResult perform(CURL* curl, const platform::HttpRequest& request);
};

}  // namespace zelvo::linux_platform
