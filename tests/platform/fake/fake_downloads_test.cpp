// The fake download session keeps the real one's rules, so that logic tests driving it
// see only what the platform could do.
#include "platform/fake/fake_downloads.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using platform::DownloadError;
using Kind = DownloadError::Kind;

struct Seen {
    std::vector<std::string> calls;
    platform::DownloadResponse response;
    std::string fileAtFinish;
    std::optional<DownloadError> error;
};

platform::DownloadDelegate recordInto(Seen& seen) {
    return {[&seen](platform::DownloadTask&, std::int64_t written, std::int64_t expected) {
                seen.calls.push_back("progress " + std::to_string(written) + "/" + std::to_string(expected));
            },
            [&seen](platform::DownloadTask&, const platform::DownloadResponse& response) {
                seen.calls.push_back("finish " + std::to_string(response.status));
                seen.response = response;
                seen.fileAtFinish = test::readFile(response.file);
            },
            [&seen](platform::DownloadTask&, const std::optional<DownloadError>& error) {
                seen.calls.push_back(error ? "completion " + error->message : "completion");
                seen.error = error;
            }};
}

TEST(FakeDownloads, CallsComeInThePlatformsOrderAndTheFileLastsOnlyThroughTheFinish) {
    fake::FakePlatform fakes;
    test::TempDir dir;
    Seen seen;
    auto task = platform::downloads().downloadTask({.url = "http://models/ggml-tiny.bin", .directory = dir.path(),
                                                    .sha256 = true},
                                                   recordInto(seen));
    auto& driven = *fakes.downloads.last();
    EXPECT_EQ(driven.request.url, "http://models/ggml-tiny.bin");
    EXPECT_FALSE(driven.progress(1, 3)) << "not started";
    task->start();
    EXPECT_TRUE(driven.progress(1, 3));
    EXPECT_TRUE(driven.finish(200, "abc"));
    EXPECT_FALSE(driven.progress(3, 3)) << "after the finish";
    EXPECT_TRUE(driven.complete(DownloadError{Kind::transport, "ignored after a finish"}));
    EXPECT_FALSE(driven.complete());
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"progress 1/3", "finish 200", "completion"}));
    EXPECT_EQ(seen.fileAtFinish, "abc");
    EXPECT_EQ(fs::path(seen.response.file).parent_path(), fs::path(dir.path()));
    EXPECT_EQ(seen.response.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(FakeDownloads, APartialFileIsKeptWhenBrokenOffContinuedBy206AndGoneAfterACancel) {
    fake::FakePlatform fakes;
    test::TempDir dir;
    const std::string part = dir.file("ggml-tiny.bin.part");
    const platform::DownloadRequest request{.url = "http://models/ggml-tiny.bin", .partialFile = part};

    Seen broken, resumed, cancelled;
    platform::downloads().downloadTask(request, recordInto(broken))->start();
    EXPECT_TRUE(fakes.downloads.last()->breakOff("01234", "The network connection was lost."));
    EXPECT_EQ(broken.calls, (std::vector<std::string>{"completion The network connection was lost."}));
    EXPECT_EQ(test::readFile(part), "01234");

    platform::downloads().downloadTask(request, recordInto(resumed))->start();
    EXPECT_TRUE(fakes.downloads.last()->finish(206, "56789"));
    EXPECT_EQ(resumed.fileAtFinish, "0123456789");
    EXPECT_EQ(resumed.response.resumedFrom, 5);
    EXPECT_FALSE(fs::exists(part));

    test::writeFile(part, "kept");
    auto task = platform::downloads().downloadTask(request, recordInto(cancelled));
    task->start();
    auto& driven = *fakes.downloads.last();
    task->cancel();
    EXPECT_FALSE(fs::exists(part));
    EXPECT_TRUE(cancelled.calls.empty()) << "the cancelled completion comes later, on the main queue";
    EXPECT_FALSE(driven.progress(1, 2));
    EXPECT_FALSE(driven.finish(200, "x"));
    fakes.loop.runPending();
    EXPECT_EQ(cancelled.calls, (std::vector<std::string>{"completion cancelled"}));
    ASSERT_TRUE(cancelled.error);
    EXPECT_EQ(cancelled.error->kind, Kind::cancelled);
}

TEST(FakeDownloads, TheWorkerFormCompletesOnAnotherThread) {
    fake::FakePlatform fakes;
    test::TempDir dir;
    std::vector<platform::DownloadOutcome> outcomes;
    std::vector<std::string> files;
    bool elsewhere = true;
    const auto mainThread = std::this_thread::get_id();
    const auto record = [&](platform::DownloadOutcome outcome) {
        elsewhere = elsewhere && std::this_thread::get_id() != mainThread;
        files.push_back(outcome.response.file.empty() ? "" : test::readFile(outcome.response.file));
        outcomes.push_back(std::move(outcome));
    };
    platform::downloads().downloadTaskOnWorker({.url = "http://releases/Zelvo.zip", .directory = dir.path()}, record)
        ->start();
    EXPECT_TRUE(fakes.downloads.last()->finish(404, "not here"));
    EXPECT_TRUE(fakes.downloads.last()->complete());
    auto cancelled = platform::downloads().downloadTaskOnWorker({.directory = dir.path()}, record);
    cancelled->start();
    cancelled->cancel();

    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(elsewhere);
    EXPECT_FALSE(outcomes[0].error);
    EXPECT_EQ(outcomes[0].response.status, 404);
    EXPECT_EQ(files[0], "not here");
    ASSERT_TRUE(outcomes[1].error);
    EXPECT_EQ(outcomes[1].error->kind, Kind::cancelled);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace zelvo
