#include "platform/fake/fake_http.h"

#include <thread>

namespace zelvo::fake {

void FakeHttpSession::dataTask(platform::HttpRequest request, std::function<void(platform::HttpResult)> completion) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    auto respondTo = respond;
    std::thread([request = std::move(request), completion = std::move(completion), respondTo] {
        platform::HttpResult result;
        if (respondTo)
            result = respondTo(request);
        else
            result.error = "Could not connect to the server.";
        if (result.body && result.body->size() > request.maxBodyBytes)
            result = {platform::bodyLimitError(request.maxBodyBytes), 0, std::nullopt};
        completion(std::move(result));
    }).join();
}

std::vector<platform::HttpRequest> FakeHttpSession::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace zelvo::fake
