#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/download.h"

namespace zelvo::fake {

// A download that the test drives, keeping to the platform's rules: its calls run on
// the calling thread (the main queue's, in a logic test; a thread of its own for the
// worker form), and after a cancel nothing comes but the cancelled completion, which
// the cancel queues on the main queue. Each control returns false, doing nothing,
// when the platform could not make that call now: before start, after a cancel or a
// finish, after the completion.
class FakeDownloadTask : public platform::DownloadTask {
public:
    void start() override;
    void cancel() override;

    bool progress(std::int64_t written, std::int64_t expected);
    // Writes the body into the file (the partial file, appended to after what it holds
    // for a 206, or a new temporary file in the directory), calls finish with the
    // status and, when asked for, the file's SHA-256, then removes what the call left
    // there. A file past the request's size is cut there, as the platform stops it. A
    // file that cannot be made ends the task with a file error instead.
    bool finish(long status, const std::string& body);
    bool complete(std::optional<platform::DownloadError> error = std::nullopt);
    // Progress to the end, finish with 200, completion.
    bool succeed(const std::string& body);
    // A transfer that breaks off after these bytes of the body: a partial file keeps
    // them, and the completion reports a broken-off transfer with the message and the
    // bytes the file holds (or these bytes, without a partial file).
    bool breakOff(const std::string& bodyPart, const std::string& message);

    platform::DownloadRequest request;
    bool onWorker = false;
    bool started = false;
    bool cancelled = false;
    std::string finishedFile;  // the file the finish call was given
    std::vector<std::int64_t> progressReported;  // the written counts reported

private:
    friend class FakeDownloadSession;
    bool canCall() const { return started && !cancelled && !finished_ && !ended_; }
    void deliverEnd(std::optional<platform::DownloadError> error);
    void endCancelled();

    platform::DownloadDelegate delegate_;
    std::function<void(platform::DownloadOutcome)> workerCompletion_;
    bool finished_ = false;
    bool ended_ = false;
};

class FakeDownloadSession : public platform::DownloadSession {
public:
    std::shared_ptr<platform::DownloadTask> downloadTask(platform::DownloadRequest request,
                                                         platform::DownloadDelegate delegate) override;
    std::shared_ptr<platform::DownloadTask> downloadTaskOnWorker(
        platform::DownloadRequest request, std::function<void(platform::DownloadOutcome)> completion) override;

    std::shared_ptr<FakeDownloadTask> last() const { return tasks.empty() ? nullptr : tasks.back(); }
    std::vector<std::shared_ptr<FakeDownloadTask>> tasks;  // every task made, in order
};

}  // namespace zelvo::fake
