#pragma once
#include "platform/download.h"
#include "platform/event_loop.h"

namespace zelvo::linux_platform {

// Downloads on libcurl, each on a worker thread of its own; the delegate's calls reach
// the main queue of the loop given.
class CurlDownloadSession : public platform::DownloadSession {
public:
    static constexpr double kStallSeconds = 30.0;

    explicit CurlDownloadSession(platform::EventLoop& mainQueue, double stallSeconds = kStallSeconds);
    std::shared_ptr<platform::DownloadTask> downloadTask(platform::DownloadRequest request,
                                                         platform::DownloadDelegate delegate) override;
    std::shared_ptr<platform::DownloadTask> downloadTaskOnWorker(
        platform::DownloadRequest request, std::function<void(platform::DownloadOutcome)> completion) override;

private:
    platform::EventLoop& mainQueue_;
    double stallSeconds_;
};

}  // namespace zelvo::linux_platform
