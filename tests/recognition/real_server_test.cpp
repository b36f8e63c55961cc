// The pinned whisper-server, started with the daemon's command line on a tiny generated
// model and sent the daemon's request byte for byte: proves both against the real thing.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>

#include "support/stand_in_server/harness.h"
#include "support/temp_dir.h"

namespace zelvo::test {
namespace {

const std::string kBoundary = "9b1d4f2e-7c3a-4e58-b6d0-2a8f1c5e3b74";

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

class RealServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(ZELVO_WHISPER_SERVER).empty())
            GTEST_SKIP() << "ZELVO_WHISPER_SERVER is empty; configure with -DZELVO_WHISPER_SERVER=PATH "
                            "(scripts/build-whisper-server.sh builds one and prints its path)";
        ASSERT_FALSE(accepting(kServerPort)) << "something already listens on 127.0.0.1:" << kServerPort;
        std::filesystem::create_directories(home.file(".config/zelvo/models"));
        std::filesystem::create_symlink(ZELVO_TEST_MODEL, model);
        std::vector<std::string> argv = serverArguments(model);
        argv.insert(argv.begin(), ZELVO_WHISPER_SERVER);
        server = std::make_unique<Process>(argv, SpawnOptions{{{"HOME", home.path()}}, {}, {}, {}});
        ASSERT_TRUE(waitUntilListening(*server, kServerPort)) << log();
    }

    // Only standard error: the server's standard output reaches a file only at its exit.
    std::string log() const { return server->standardError(); }
    HttpResponse ask(const std::optional<std::string>& language) const {
        return roundTrip(kServerPort, inferenceRequest(kBoundary, toneWave(1.2), language));
    }

    TempDir home;
    const std::string model = home.path() + "/.config/zelvo/models/current.bin";
    std::unique_ptr<Process> server;
};

TEST_F(RealServer, AnswersTheDaemonsRequestWithAnEmptyTranscript) {
    for (const std::optional<std::string>& language : {std::optional<std::string>(), std::optional<std::string>("de")}) {
        SCOPED_TRACE(language.value_or("no language part"));
        const HttpResponse response = ask(language);
        EXPECT_EQ(response.status, 200) << response.head << response.body;
        EXPECT_EQ(trimmed(response.body), "");
        // The server names the language it used, which shows that the part reached it.
        const std::string used = "lang = " + language.value_or("auto") + ",";
        EXPECT_TRUE(log().find(used) != std::string::npos) << "no \"" << used << "\" in the server log:\n" << log();
    }
}

TEST_F(RealServer, EndsCleanlyOnSigterm) {
    // A first answer shows that the server is past installing its signal handler.
    ASSERT_EQ(ask(std::nullopt).status, 200);
    server->signal(SIGTERM);
    const std::optional<ExitStatus> status = server->waitExit(10);
    ASSERT_TRUE(status) << "still running 10 s after SIGTERM";
    EXPECT_TRUE(status->exitedWith(0)) << status->describe() << "\n" << log();
}

}  // namespace
}  // namespace zelvo::test
