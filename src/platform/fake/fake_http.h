#pragma once
// An HTTP session that records requests and answers them as a test says.
#include <functional>
#include <mutex>
#include <vector>

#include "platform/services.h"

namespace zelvo::fake {

// Answers every data task with what respond() says, on a thread of its own like the
// real session, and fails it as the real one does when the body passes the request's
// limit; records the requests.
class FakeHttpSession : public platform::HttpSession {
public:
    void dataTask(platform::HttpRequest request, std::function<void(platform::HttpResult)> completion) override;
    std::vector<platform::HttpRequest> requests();

    std::function<platform::HttpResult(const platform::HttpRequest&)> respond;

private:
    std::mutex mutex_;
    std::vector<platform::HttpRequest> requests_;
};

}  // namespace zelvo::fake
