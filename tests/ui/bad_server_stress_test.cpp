// Many update checks and model-list fetches at once over the real libcurl session,
// against a server that answers garbage, slowly, or with far too much: every request
// ends on its failure line, and the process's memory stays where it was after the
// first round.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "models/model_list.h"
#include "platform/net/curl_session.h"
#include "support/http_server.h"
#include "ui/settings_fixture.h"
#include "update/deployment.h"
#include "update/update_check.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

constexpr int kEach = 50;  // update checks, and as many model-list fetches, in flight at once
constexpr int kRounds = 8;
constexpr double kRoundSeconds = 30;  // the requests time out after 10 s
constexpr std::uintmax_t kHugeBytes = 48u << 20;
// Below what the bodies read past their limit would add up to over the rounds after the
// first, were each kept: 7 a round from each caller, of 4 MB from the model list (196 MB
// in all) and of up to 64 KB from the update check (3 MB).
constexpr long kToleranceBytes = 2l << 20;

const std::string kUpdateFailed = "Update check failed: ";
const std::string kListFailed = "Model list unavailable, using defaults: ";

enum class Answer { notHttp, garbage, dribbledWithLength, dribbledWithoutLength, held, hugeWithLength, hugeWithoutLength };
constexpr int kAnswers = 7;

// The slow answers end after about 2 s: the server gives up before the requests' own 10 s.
test::Response badAnswer(Answer answer, const std::string& hugeFile) {
    const std::string garbage("\xff\xfe\0\x80{[ not text ]}", 16);
    test::Response response{200, {}, garbage};
    switch (answer) {
        case Answer::notHttp: response.raw = "SSH-2.0-OpenSSH_9.2\r\n" + garbage; break;
        case Answer::garbage: break;
        case Answer::dribbledWithLength:
        case Answer::dribbledWithoutLength:
            response.body = std::string(1000, '\xff');
            response.withoutLength = answer == Answer::dribbledWithoutLength;
            response.pauseEvery = 1;
            response.pauseSeconds = 0.1;
            response.cutAfter = 20;
            break;
        case Answer::held:
            response.delaySeconds = 2;
            response.dropConnection = true;
            break;
        case Answer::hugeWithLength:
        case Answer::hugeWithoutLength:
            response.body.clear();
            response.bodyFile = hugeFile;
            response.withoutLength = answer == Answer::hugeWithoutLength;
            break;
    }
    return response;
}

// Each request's one log line, as what kind of failure it tells.
std::string kindOf(const std::string& line) {
    if (line == "Update check: invalid remote response") return "update: invalid";
    if (line == kUpdateFailed + "The response is larger than 64 KB.") return "update: too large";
    if (line.starts_with(kUpdateFailed)) return "update: failed";
    if (line == kListFailed + "invalid response") return "list: invalid";
    if (line == kListFailed + "The response is larger than 4 MB.") return "list: too large";
    if (line.starts_with(kListFailed)) return "list: failed";
    return line;
}

long residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

class BadServer : public test::SettingsFixture {
protected:
    BadServer() {
        // An arena for each of a hundred workers would keep what each freed, and the
        // resident size would tell where the allocator keeps memory, not what is held.
        ::mallopt(M_ARENA_MAX, 1);
        auto services = platform::services();
        services.http = &http;
        platform::install(services);
        fakes.bundle.info["CFBundleShortVersionString"] = "1.9";
        hugeFile_ = dir.file("huge");
        std::ofstream{hugeFile_};
        fs::resize_file(hugeFile_, kHugeBytes);  // sparse: tens of MB served from nothing on disk
        settingsController = std::make_unique<SettingsController>();
    }
    ~BadServer() override { releasesURL.clear(); }

    // Starts every request of a round, each to the answer its index picks, and returns
    // how many of each kind of failure that should give.
    std::map<std::string, int> startRound(const test::HttpServer& server) {
        std::map<std::string, int> expected;
        for (int i = 0; i < kEach; ++i) {
            const auto answer = static_cast<Answer>(i % kAnswers);
            const std::string path = "/" + std::to_string(i % kAnswers);
            releasesURL = server.url(path);
            checkForUpdate(false, UpdateMenu{[](auto) {}, [](auto&, auto&) {}, [](auto&, auto&) {}});
            modelListURL = server.url(path + "/tree/main");
            settingsController->fetchModelList();
            switch (answer) {
                case Answer::garbage:
                case Answer::dribbledWithoutLength:
                    ++expected["update: invalid"];
                    ++expected["list: invalid"];
                    break;
                case Answer::hugeWithLength:
                case Answer::hugeWithoutLength:
                    ++expected["update: too large"];
                    ++expected["list: too large"];
                    break;
                default:
                    ++expected["update: failed"];
                    ++expected["list: failed"];
            }
        }
        return expected;
    }

    linux_platform::CurlSession http;
    std::string hugeFile_;
};

TEST_F(BadServer, ManyRequestsAtOnceEachFailAsTheyShouldAndLeaveNoMemoryBehind) {
    long afterFirst = 0;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            test::HttpServer server([&](const test::Request& request) {
                return badAnswer(static_cast<Answer>(request.target.at(1) - '0'), hugeFile_);
            });
            loggedSinceLastLook();
            const auto expected = startRound(server);
            std::vector<std::string> lines;
            ASSERT_TRUE(fakes.loop.waitFor([&] {
                for (auto& line : loggedSinceLastLook()) lines.push_back(std::move(line));
                return lines.size() >= 2 * kEach;
            }, kRoundSeconds)) << lines.size() << " of " << 2 * kEach << " requests ended";
            std::map<std::string, int> told;
            for (const auto& line : lines) ++told[kindOf(line)];
            EXPECT_EQ(told, expected);
        }
        // Freed memory the allocator still holds is not the program's.
        ::malloc_trim(0);
        const long resident = residentBytes();
        ASSERT_GT(resident, 0);
        if (round == 1) afterFirst = resident;
        if (round == kRounds) {
            EXPECT_LT(resident - afterFirst, kToleranceBytes)
                << "after the first round " << afterFirst / 1024 << " KB, after the last " << resident / 1024 << " KB";
        }
    }
}

}  // namespace
}  // namespace zelvo
