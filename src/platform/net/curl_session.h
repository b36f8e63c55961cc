#pragma once
#include "platform/http.h"

namespace zelvo::linux_platform {

// Data tasks on libcurl, each on a worker thread of its own. Nothing is kept between
// requests (no cookie jar, no cache): the ephemeral session.
class CurlSession : public platform::HttpSession {
public:
    CurlSession();
    void dataTask(platform::HttpRequest request, std::function<void(platform::HttpResult)> completion) override;

    // Runs one request to its end on the calling thread.
    static platform::HttpResult perform(const platform::HttpRequest& request);
};

}  // namespace zelvo::linux_platform
