// The libcurl download session against the local HTTP server, its calls on Qt's main
// queue as in the daemon.
#include "platform/net/curl_download_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/qt/qt_event_loop.h"
#include "support/digest.h"
#include "support/http_server.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using platform::DownloadError;
using platform::DownloadRequest;
using platform::DownloadTask;
using Kind = DownloadError::Kind;
using test::sha256Hex;

constexpr double kShortStall = 0.5;

// Bytes whose every offset is told apart, so that a part put in the wrong place shows.
std::string patterned(std::size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251 + seed) % 256);
    return bytes;
}

// The digest's thread ends with the transfer, whichever way it ends.
bool digestThreadEnded() {
    return test::waitUntil([] { return test::threadsNamed("Digest") == 0; }, 10);
}

std::vector<std::string> entries(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
    return names;
}

// What one task's calls showed.
struct Calls {
    std::vector<std::string> order;  // "progress", "finish", "completion"
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    platform::DownloadResponse response;
    std::string fileAtFinish;  // what the finish call's file held
    std::optional<DownloadError> error;
    bool completed = false;
    bool allOnMainThread = true;
    std::function<void(DownloadTask&)> onProgress;  // the test's own action at each progress call
    std::function<void(const platform::DownloadResponse&)> onFinish;

    // Progress calls, at most one finish, exactly one completion, last.
    bool inPlatformOrder() const {
        std::size_t i = 0;
        while (i < order.size() && order[i] == "progress") ++i;
        if (i < order.size() && order[i] == "finish") ++i;
        return i + 1 == order.size() && order[i] == "completion";
    }
    bool finished() const { return std::find(order.begin(), order.end(), "finish") != order.end(); }
};

class DownloadSessionTest : public ::testing::Test {
protected:
    std::shared_ptr<DownloadTask> start(DownloadRequest request, Calls& calls,
                                        linux_platform::CurlDownloadSession* session = nullptr) {
        const auto mainThread = std::this_thread::get_id();
        const auto note = [&calls, mainThread](const char* what) {
            calls.order.push_back(what);
            calls.allOnMainThread = calls.allOnMainThread && std::this_thread::get_id() == mainThread;
        };
        auto task = (session ? *session : session_).downloadTask(
            std::move(request),
            {[&calls, note](DownloadTask& task, std::int64_t written, std::int64_t expected) {
                 note("progress");
                 calls.progress.emplace_back(written, expected);
                 if (calls.onProgress) calls.onProgress(task);
             },
             [&calls, note](DownloadTask&, const platform::DownloadResponse& response) {
                 note("finish");
                 calls.response = response;
                 calls.fileAtFinish = test::readFile(response.file);
                 if (calls.onFinish) calls.onFinish(response);
             },
             [&calls, note](DownloadTask&, const std::optional<DownloadError>& error) {
                 note("completion");
                 calls.error = error;
                 calls.completed = true;
             }});
        task->start();
        return task;
    }
    // Runs the main queue until done holds.
    bool runUntil(const std::function<bool()>& done, double seconds = 10) {
        QTimer tick;  // wakes the wait below, so that the bound is looked at
        tick.start(10);
        const QDeadlineTimer bound(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
        while (!done() && !bound.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return done();
    }
    Calls download(DownloadRequest request, linux_platform::CurlDownloadSession* session = nullptr) {
        Calls calls;
        start(std::move(request), calls, session);
        EXPECT_TRUE(runUntil([&] { return calls.completed; }));
        return calls;
    }
    DownloadRequest into(const std::string& url, const std::string& partialFile = "") {
        return {.url = url, .directory = dir_.path(), .partialFile = partialFile, .sha256 = true};
    }

    linux_platform::QtEventLoop loop_;
    linux_platform::CurlDownloadSession session_{loop_};
    test::TempDir dir_;
};

TEST_F(DownloadSessionTest, HandsTheBodyOverInATemporaryFileWithProgressThenFinishThenCompletion) {
    const std::string model = patterned(3 * 1024 * 1024 + 17);
    test::HttpServer server([&](const test::Request& request) {
        test::Response response{200, {}, model};
        if (request.target == "/unsized") response.withoutLength = true;
        if (request.target == "/missing") response = {404, {}, "Entry not found"};
        if (request.target == "/moved") response = {302, {{"Location", "/model"}}, "see elsewhere"};
        return response;
    });
    test::TempDir elsewhere;
    const struct {
        std::string target;
        long status;
        std::string body;
        std::int64_t expected;
        bool movedAway;  // the finish call moves the file, as the model download does
        std::vector<std::string> targetsAsked;
    } rows[] = {
        {"/model", 200, model, static_cast<std::int64_t>(model.size()), false, {"/model"}},
        {"/model", 200, model, static_cast<std::int64_t>(model.size()), true, {"/model"}},
        {"/unsized", 200, model, -1, false, {"/unsized"}},
        // The answer is handed over whatever its status: the caller decides what it is.
        {"/missing", 404, "Entry not found", 15, false, {"/missing"}},
        {"/moved", 200, model, static_cast<std::int64_t>(model.size()), true, {"/moved", "/model"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target + (row.movedAway ? " moved away" : ""));
        const auto asked = server.requests().size();
        Calls calls;
        calls.onFinish = [&](const platform::DownloadResponse& response) {
            EXPECT_EQ(fs::path(response.file).parent_path(), fs::path(dir_.path()));
            if (row.movedAway) fs::rename(response.file, elsewhere.file("model.bin"));
        };
        start(into(server.url(row.target)), calls);
        ASSERT_TRUE(runUntil([&] { return calls.completed; }));

        EXPECT_TRUE(calls.inPlatformOrder());
        EXPECT_TRUE(calls.allOnMainThread);
        EXPECT_FALSE(calls.error) << calls.error->message;
        ASSERT_TRUE(calls.finished());
        EXPECT_EQ(calls.response.status, row.status);
        EXPECT_EQ(calls.response.resumedFrom, 0);
        EXPECT_EQ(calls.response.sha256, sha256Hex(row.body));
        EXPECT_TRUE(calls.fileAtFinish == row.body) << calls.fileAtFinish.size() << " bytes";
        ASSERT_FALSE(calls.progress.empty());
        for (std::size_t i = 0; i < calls.progress.size(); ++i) {
            EXPECT_EQ(calls.progress[i].second, row.expected);
            if (i) {
                EXPECT_GT(calls.progress[i].first, calls.progress[i - 1].first);
            }
        }
        EXPECT_EQ(calls.progress.back().first, static_cast<std::int64_t>(row.body.size()));
        if (row.movedAway) {
            EXPECT_TRUE(test::readFile(elsewhere.file("model.bin")) == row.body);
        }
        EXPECT_TRUE(entries(dir_.path()).empty()) << "the temporary file outlives the finish call";

        const auto requests = server.requests();
        std::vector<std::string> targets;
        for (auto i = asked; i < requests.size(); ++i) targets.push_back(requests[i].target);
        EXPECT_EQ(targets, row.targetsAsked);
        EXPECT_EQ(requests.back().headers.count("Range"), 0u);
    }
}

TEST_F(DownloadSessionTest, AnswersThatEndTheTransferBeforeABodyAreErrors) {
    int freePort;
    {
        test::HttpServer gone(test::notFound);
        freePort = gone.port();
    }
    test::HttpServer server([](const test::Request&) { return test::Response{200, {}, std::string(5000, 'x')}; });
    const struct {
        std::string name;
        DownloadRequest request;
        Kind kind;
        std::string messagePart;
        std::size_t requestsReaching;
    } rows[] = {
        {"refused", into("http://127.0.0.1:" + std::to_string(freePort) + "/model"), Kind::unreachable, "onnect", 0},
        {"no such directory", {.url = server.url("/model"), .directory = dir_.file("absent")}, Kind::file, "absent", 0},
        {"no such place for the partial file", {.url = server.url("/model"), .partialFile = dir_.file("absent/part")},
         Kind::file, "absent", 0},
        {"not HTTP", into("ftp://127.0.0.1/model"), Kind::transport, "rotocol", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto calls = download(row.request);
        EXPECT_EQ(calls.order, (std::vector<std::string>{"completion"}));
        ASSERT_TRUE(calls.error);
        EXPECT_EQ(calls.error->kind, row.kind);
        EXPECT_NE(calls.error->message.find(row.messagePart), std::string::npos) << calls.error->message;
        EXPECT_EQ(server.requests().size(), row.requestsReaching);
        EXPECT_TRUE(entries(dir_.path()).empty());
    }
}

TEST_F(DownloadSessionTest, ABodyPastTheRequestsCapEndsTheTransferWithItsFileRemoved) {
    const std::string body = patterned(1024 * 1024 + 17);
    test::HttpServer server([&](const test::Request& request) {
        test::Response response{200, {}, body};
        response.withoutLength = request.target == "/unsized";
        return response;
    });
    const std::int64_t size = static_cast<std::int64_t>(body.size());
    const struct {
        std::string target;
        std::int64_t maxBytes;
        bool refused;
    } rows[] = {
        {"/sized", size, false},
        {"/unsized", size, false},
        // Refused on its announced length, before a byte is written.
        {"/sized", size - 1, true},
        {"/unsized", size - 1, true},
        {"/unsized", 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target + " at most " + std::to_string(row.maxBytes));
        auto request = into(server.url(row.target));
        request.maxBytes = row.maxBytes;
        const auto calls = download(request);
        EXPECT_TRUE(calls.inPlatformOrder());
        EXPECT_TRUE(entries(dir_.path()).empty());
        EXPECT_TRUE(digestThreadEnded());
        if (!row.refused) {
            EXPECT_FALSE(calls.error) << calls.error->message;
            EXPECT_TRUE(calls.fileAtFinish == body);
            continue;
        }
        EXPECT_FALSE(calls.finished());
        ASSERT_TRUE(calls.error);
        EXPECT_EQ(calls.error->kind, Kind::tooLarge) << calls.error->message;
        for (const auto& [written, expected] : calls.progress) EXPECT_LE(written, row.maxBytes);
        if (row.target == "/sized") {
            EXPECT_EQ(calls.order, (std::vector<std::string>{"completion"}));
        }
    }
}

// A transfer that breaks off keeps its part; the next request for the same file asks
// only for the rest, if the server still has the same version.
TEST_F(DownloadSessionTest, ContinuesABrokenTransferWhereItStoppedWhileTheVersionHolds) {
    const std::string first = patterned(700 * 1000, 1), second = patterned(650 * 1000, 2);
    const std::string date = "Tue, 04 Feb 2025 10:00:00 GMT";
    constexpr std::uint64_t kCut = 300 * 1000;
    const struct {
        std::string name;
        test::Resource before, after;  // what the server holds for the broken transfer and for the next one
        std::string ifRangeSent;       // empty: the next request asks for all of it
        bool afterAnswersNotFound;
        long status;
        std::int64_t resumedFrom;
        std::string result;
    } rows[] = {
        {"same entity tag", {first, "", "\"e1\""}, {first, "", "\"e1\""}, "\"e1\"", false, 206, kCut, first},
        {"same date", {first, "", "", date}, {first, "", "", date}, date, false, 206, kCut, first},
        {"weak tag, date", {first, "", "W/\"w\"", date}, {first, "", "W/\"w\"", date}, date, false, 206, kCut, first},
        {"changed", {first, "", "\"e1\""}, {second, "", "\"e2\""}, "\"e1\"", false, 200, 0, second},
        {"no validator", {first}, {first}, "", false, 200, 0, first},
        {"refused", {first, "", "\"e1\""}, {first, "", "\"e1\""}, "\"e1\"", true, 404, 0, "Entry not found"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir cache;
        const std::string part = cache.file("ggml-base.bin.part");
        bool cut = true;
        test::HttpServer server([&](const test::Request& request) {
            if (cut) {
                auto response = test::serveResource(request, row.before);
                response.cutAfter = kCut;
                return response;
            }
            if (row.afterAnswersNotFound) return test::Response{404, {}, "Entry not found"};
            return test::serveResource(request, row.after);
        });
        const auto broken = download(into(server.url("/ggml-base.bin"), part));
        EXPECT_TRUE(broken.inPlatformOrder());
        EXPECT_FALSE(broken.finished());
        ASSERT_TRUE(broken.error);
        EXPECT_EQ(broken.error->kind, Kind::brokenOff) << broken.error->message;
        EXPECT_EQ(broken.error->received, static_cast<std::int64_t>(kCut));
        EXPECT_TRUE(test::readFile(part) == first.substr(0, kCut)) << test::readFile(part).size() << " bytes kept";

        cut = false;
        const auto resumed = download(into(server.url("/ggml-base.bin"), part));
        EXPECT_TRUE(resumed.inPlatformOrder());
        EXPECT_FALSE(resumed.error) << resumed.error->message;
        const auto request = server.requests().back();
        if (row.ifRangeSent.empty()) {
            EXPECT_EQ(request.headers.count("Range"), 0u);
            EXPECT_EQ(request.headers.count("If-Range"), 0u);
        } else {
            ASSERT_EQ(request.headers.count("If-Range"), 1u);
            EXPECT_EQ(request.headers.at("If-Range"), row.ifRangeSent);
            EXPECT_EQ(request.headers.at("Range"), "bytes=" + std::to_string(kCut) + "-");
        }
        EXPECT_EQ(resumed.response.status, row.status);
        EXPECT_EQ(resumed.response.resumedFrom, row.resumedFrom);
        EXPECT_EQ(resumed.response.file, part);
        EXPECT_TRUE(resumed.fileAtFinish == row.result) << resumed.fileAtFinish.size() << " bytes";
        EXPECT_EQ(resumed.response.sha256, sha256Hex(row.result));
        ASSERT_FALSE(resumed.progress.empty());
        EXPECT_GT(resumed.progress.front().first, row.resumedFrom);
        EXPECT_EQ(resumed.progress.back(),
                  std::make_pair(static_cast<std::int64_t>(row.result.size()), static_cast<std::int64_t>(row.result.size())));
        EXPECT_TRUE(entries(cache.path()).empty()) << "what the finish call left is not kept";
    }
}

// A transfer that ended after the last byte but before the finish keeps the whole file:
// the server refuses the rest with 416.
TEST_F(DownloadSessionTest, ARefusedRangeFinishesAKeptFileOfTheListedSizeAndOtherwiseStartsOver) {
    const std::string model = patterned(200 * 1000);
    const auto listed = static_cast<std::int64_t>(model.size());
    const struct {
        std::string name;
        std::string kept;
        std::int64_t listedSize;
        long status;
        std::int64_t resumedFrom;
        std::size_t requests;
    } rows[] = {
        {"whole, as listed", model, listed, 416, listed, 1},
        {"no size listed", model, -1, 200, 0, 2},
        {"longer than listed", model + "more", listed, 200, 0, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir cache;
        const std::string part = cache.file("ggml-base.bin.part");
        test::writeFile(part, row.kept);
        test::writeFile(platform::validatorFile(part), "\"e1\"");
        test::HttpServer server([&](const test::Request& request) {
            return test::serveResource(request, {model, "", "\"e1\""});
        });
        auto request = into(server.url("/ggml-base.bin"), part);
        request.size = row.listedSize;

        const auto calls = download(request);
        EXPECT_TRUE(calls.inPlatformOrder());
        EXPECT_FALSE(calls.error) << calls.error->message;
        ASSERT_EQ(server.requests().size(), row.requests);
        EXPECT_EQ(server.requests().front().headers.at("Range"), "bytes=" + std::to_string(row.kept.size()) + "-");
        EXPECT_EQ(server.requests().back().headers.count("Range"), row.requests == 1 ? 1u : 0u);
        EXPECT_EQ(calls.response.status, row.status);
        EXPECT_EQ(calls.response.resumedFrom, row.resumedFrom);
        EXPECT_TRUE(calls.fileAtFinish == model) << calls.fileAtFinish.size() << " bytes";
        EXPECT_EQ(calls.response.sha256, sha256Hex(model));
        ASSERT_FALSE(calls.progress.empty());
        EXPECT_EQ(calls.progress.back(), std::make_pair(listed, listed));
    }
}

// A server that does not stop sending would fill the disk: the transfer ends at the
// listed size, and nothing is kept of it, not even a part kept from before.
TEST_F(DownloadSessionTest, ABodyPastTheListedSizeEndsTheTransferAndNothingIsKept) {
    const std::string model = patterned(700 * 1000);
    const auto listed = static_cast<std::int64_t>(model.size());
    constexpr std::size_t kKept = 300 * 1000;
    const struct {
        std::string name;
        bool endless;
        bool withLength;
        bool partial;
        std::string kept;  // in the partial file before, with a validator
    } rows[] = {
        {"as long as listed", false, true, true, ""},
        {"as long as listed after a kept part", false, true, true, model.substr(0, kKept)},
        {"endless, with a length", true, true, true, ""},
        {"endless, without a length", true, false, true, ""},
        {"endless, into a temporary file", true, false, false, ""},
        {"endless after a kept part", true, true, true, model.substr(0, kKept)},
        {"endless without a length after a kept part", true, false, true, model.substr(0, kKept)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir cache, served;
        const std::string part = cache.file("ggml-base.bin.part");
        if (!row.kept.empty()) {
            test::writeFile(part, row.kept);
            test::writeFile(platform::validatorFile(part), "\"e1\"");
        }
        test::Resource resource{model, "", "\"e1\""};
        if (row.endless) {
            resource = {"", served.file("endless"), "\"e1\""};
            test::writeEndlessFile(resource.file, model);
        }
        test::HttpServer server([&](const test::Request& request) {
            auto response = test::serveResource(request, resource);
            response.withoutLength = !row.withLength;
            return response;
        });
        auto request = into(server.url("/ggml-base.bin"), row.partial ? part : "");
        request.size = listed;

        const auto calls = download(request);
        EXPECT_TRUE(calls.inPlatformOrder());
        for (const auto& [written, expected] : calls.progress) EXPECT_LE(written, listed);
        EXPECT_TRUE(entries(cache.path()).empty()) << "nothing kept of a body that was not the file";
        if (!row.endless) {
            EXPECT_FALSE(calls.error) << calls.error->message;
            EXPECT_EQ(calls.response.resumedFrom, static_cast<std::int64_t>(row.kept.size()));
            EXPECT_TRUE(calls.fileAtFinish == model);
            EXPECT_EQ(calls.response.sha256, sha256Hex(model));
            continue;
        }
        EXPECT_FALSE(calls.finished());
        ASSERT_TRUE(calls.error);
        EXPECT_EQ(calls.error->kind, Kind::tooLarge) << calls.error->message;
        EXPECT_TRUE(entries(dir_.path()).empty());
    }
}

TEST_F(DownloadSessionTest, CancelStopsAtOnceAndLeavesNoFile) {
    const std::string model = patterned(400 * 1000);
    bool hold = true;
    // Holds each transfer after its first part until the server stops, unless let go.
    test::HttpServer server([&](const test::Request& request) {
        auto response = test::serveResource(request, {model, "", "\"m1\""});
        if (hold) {
            response.pauseEvery = 100 * 1000;
            response.pauseSeconds = 120;
        }
        return response;
    });
    for (const bool partial : {false, true}) {
        SCOPED_TRACE(partial ? "partial file" : "temporary file");
        test::TempDir cache;
        const std::string part = partial ? cache.file("ggml-base.bin.part") : "";
        if (partial) {
            // What an earlier transfer kept: a cancel discards it too.
            test::writeFile(part, model.substr(0, 1000));
            test::writeFile(part + ".validator", "\"m1\"");
        }
        hold = true;
        Calls calls;
        calls.onProgress = [](DownloadTask& task) { task.cancel(); };
        auto task = start(into(server.url("/model"), part), calls);
        ASSERT_TRUE(runUntil([&] { return calls.completed; }));
        EXPECT_EQ(calls.order, (std::vector<std::string>{"progress", "completion"}));
        ASSERT_TRUE(calls.error);
        EXPECT_EQ(calls.error->kind, Kind::cancelled);
        EXPECT_TRUE(entries(dir_.path()).empty());
        EXPECT_TRUE(entries(cache.path()).empty());
        EXPECT_TRUE(digestThreadEnded());
        task->cancel();  // after the end: nothing more

        if (!partial) continue;
        // Cancelled and chosen again at once: the new transfer starts over on its own file.
        hold = true;
        Calls cancelled, again;
        cancelled.onProgress = [&](DownloadTask& first) {
            if (again.order.empty() && !again.completed && cancelled.progress.size() == 1) {
                first.cancel();
                hold = false;
                start(into(server.url("/model"), part), again);
            }
        };
        start(into(server.url("/model"), part), cancelled);
        ASSERT_TRUE(runUntil([&] { return cancelled.completed && again.completed; }));
        ASSERT_TRUE(cancelled.error);
        EXPECT_EQ(cancelled.error->kind, Kind::cancelled);
        EXPECT_FALSE(again.error) << again.error->message;
        EXPECT_TRUE(again.fileAtFinish == model) << again.fileAtFinish.size() << " bytes";
        EXPECT_EQ(again.response.sha256, sha256Hex(model));
        EXPECT_TRUE(digestThreadEnded());
    }
}

TEST_F(DownloadSessionTest, GivesUpOnAStalledTransferButNotOnALongOne) {
    linux_platform::CurlDownloadSession impatient(loop_, kShortStall);
    const std::string model = patterned(20 * 1000);
    const struct {
        std::string name;
        std::uint64_t pauseEvery;
        double pauseSeconds;
        bool stalls;
    } rows[] = {
        {"stalled", 5000, 120, true},
        // Seven pauses: the whole transfer takes longer than the stall limit.
        {"trickling", 2500, kShortStall / 5, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir cache;
        test::HttpServer server([&](const test::Request& request) {
            auto response = test::serveResource(request, {model, "", "\"s1\""});
            response.pauseEvery = row.pauseEvery;
            response.pauseSeconds = row.pauseSeconds;
            return response;
        });
        const auto calls = download(into(server.url("/model"), cache.file("part")), &impatient);
        EXPECT_TRUE(calls.inPlatformOrder());
        if (row.stalls) {
            ASSERT_TRUE(calls.error);
            EXPECT_EQ(calls.error->kind, Kind::stalled);
            EXPECT_EQ(calls.error->message, "The download stalled for 0.5 seconds.");
            EXPECT_TRUE(test::readFile(cache.file("part")) == model.substr(0, row.pauseEvery)) << "kept to continue";
            EXPECT_TRUE(digestThreadEnded());
        } else {
            EXPECT_FALSE(calls.error) << calls.error->message;
            EXPECT_TRUE(calls.fileAtFinish == model);
        }
    }
}

TEST_F(DownloadSessionTest, DigestsAreSha256OfTheFile) {
    const struct {
        std::string body;
        bool asked;
        std::string digest;
    } rows[] = {
        {"", true, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", true, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'), true, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"abc", false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body.size());
        test::HttpServer server([&](const test::Request&) { return test::Response{200, {}, row.body}; });
        auto request = into(server.url("/model"));
        request.sha256 = row.asked;
        const auto calls = download(request);
        EXPECT_FALSE(calls.error);
        EXPECT_TRUE(calls.finished());
        EXPECT_EQ(calls.response.sha256, row.digest);
    }
}

// The updater's form: everything in one call on the transfer's thread.
TEST_F(DownloadSessionTest, TheWorkerFormCompletesOnTheTransfersThreadWithTheFile) {
    const std::string archive = patterned(200 * 1000);
    test::HttpServer server([&](const test::Request& request) {
        if (request.target == "/Zelvo.zip") return test::Response{200, {}, archive};
        test::Response response{404, {}, "no release"};
        if (request.target == "/slow") {
            response = {200, {}, archive};
            response.pauseEvery = 1000;
            response.pauseSeconds = 120;
        }
        return response;
    });
    struct Seen {
        platform::DownloadOutcome outcome;
        std::string fileDuringCall;
        bool onWorker = false;
    };
    const struct {
        std::string target;
        std::optional<Kind> error;
        long status;
        std::string body;
    } rows[] = {
        {"/Zelvo.zip", std::nullopt, 200, archive},
        {"/absent", std::nullopt, 404, "no release"},
        {"/slow", Kind::cancelled, 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target);
        std::promise<Seen> done;
        const auto mainThread = std::this_thread::get_id();
        auto task = session_.downloadTaskOnWorker(into(server.url(row.target)), [&](platform::DownloadOutcome outcome) {
            Seen seen{outcome, outcome.response.file.empty() ? "" : test::readFile(outcome.response.file),
                      std::this_thread::get_id() != mainThread};
            done.set_value(std::move(seen));
        });
        task->start();
        if (row.error == Kind::cancelled) {
            const auto asked = server.requests().size();
            ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() > asked; }, 10));
            task->cancel();
        }
        auto future = done.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const Seen seen = future.get();
        EXPECT_TRUE(seen.onWorker);
        ASSERT_EQ(seen.outcome.error.has_value(), row.error.has_value());
        if (row.error) {
            EXPECT_EQ(seen.outcome.error->kind, *row.error);
            EXPECT_TRUE(seen.outcome.response.file.empty());
        } else {
            EXPECT_EQ(seen.outcome.response.status, row.status);
            EXPECT_TRUE(seen.fileDuringCall == row.body);
        }
        EXPECT_TRUE(test::waitUntil([&] { return entries(dir_.path()).empty(); }, 10)) << "the file outlives the call";
    }
}

}  // namespace
}  // namespace zelvo
