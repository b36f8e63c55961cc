// The stand-in itself: other tests trust it to refuse a wrong command line, to answer as
// told and to record requests exactly. It listens on a free port, so these run in parallel.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "support/stand_in_server/harness.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zelvo::test {
namespace {

const std::string kBoundary = "3f2a8c1e-5b7d-4e9f-a1c3-6d8e0b2f4a97";

class StandIn : public ::testing::Test {
protected:
    std::vector<std::string> arguments() const { return serverArguments(model, port); }
    void start(const std::vector<std::string>& args) {
        std::vector<std::string> argv{ZELVO_STAND_IN_SERVER};
        argv.insert(argv.end(), args.begin(), args.end());
        server.reset();
        server = std::make_unique<Process>(
            argv, SpawnOptions{{{"HOME", home.path()}, {"ZELVO_STAND_IN_DIR", control.path()}}, {}, {}, {}});
    }
    void startListening() {
        start(arguments());
        ASSERT_TRUE(waitUntilListening(*server, port)) << server->standardError();
    }
    std::string request(const std::optional<std::string>& language = std::nullopt) const {
        return inferenceRequest(kBoundary, toneWave(0.25), language, port);
    }
    std::string outcome() {
        const auto status = server->waitExit(10);
        return status ? status->describe() : "still running";
    }

    TempDir home;
    TempDir control;
    const std::string model = home.path() + "/.config/zelvo/models/current.bin";
    const int port = freePort();
    std::unique_ptr<Process> server;
};

TEST_F(StandIn, RefusesAnyOtherCommandLine) {
    const auto with = [&](std::size_t index, std::string value) {
        auto args = arguments();
        args[index] = std::move(value);
        return args;
    };
    auto shorter = arguments();
    shorter.pop_back();
    auto longer = arguments();
    longer.push_back("--debug-mode");
    auto reordered = arguments();
    std::swap(reordered[6], reordered[8]);
    const std::vector<std::vector<std::string>> cases = {
        shorter, longer, reordered, with(5, "/elsewhere/current.bin"), with(7, "0"), with(7, "8x"), with(10, "de"), with(1, "localhost"),
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        start(args);
        EXPECT_EQ(outcome(), "exit status 2");
        const std::string err = server->standardError();
        for (const auto& a : args) EXPECT_NE(err.find("[" + a + "]"), std::string::npos) << err;
    }
}

TEST_F(StandIn, AnswersAsToldAndRecordsEachRequestWhole) {
    writeFile(control.file("answer.txt"), "stale");
    startListening();
    EXPECT_EQ(server->standardOutput(), "listening on 127.0.0.1:" + std::to_string(port) + "\n");
    EXPECT_FALSE(server->standardError().empty());
    std::string lines;
    for (const auto& a : arguments()) lines += a + "\n";
    EXPECT_EQ(readFile(control.file("args.txt")), lines);
    EXPECT_EQ(readFile(control.file("pid")), std::to_string(server->pid()) + "\n");

    struct Case {
        std::optional<std::string> answer;
        std::optional<std::string> status;
        std::optional<std::string> language;
        int expectedStatus;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, 200},
        {"Guten Morgen, Welt.", std::nullopt, "de", 200},
        {"model failed", "500\n", std::nullopt, 500},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(++n);
        std::filesystem::remove(control.file("answer.txt"));
        std::filesystem::remove(control.file("status.txt"));
        if (c.answer) writeFile(control.file("answer.txt"), *c.answer);
        if (c.status) writeFile(control.file("status.txt"), *c.status);
        const std::string sent = request(c.language);
        const HttpResponse response = roundTrip(port, sent);
        EXPECT_EQ(response.status, c.expectedStatus);
        EXPECT_EQ(response.body, c.answer.value_or(""));
        EXPECT_EQ(readFile(control.file("request-" + std::to_string(n) + ".bin")), sent);
    }

    writeFile(control.file("exit"), "3\n");
    EXPECT_EQ(outcome(), "exit status 3");
}

TEST_F(StandIn, WaitsForTheBodyAfterContinuing) {
    writeFile(control.file("answer.txt"), "Hallo.");
    startListening();
    const std::string sent = request();
    const auto split = sent.find("\r\n\r\n") + 4;
    const std::string head = sent.substr(0, split - 2) + "Expect: 100-continue\r\n\r\n";

    HttpConnection connection(port);
    ASSERT_TRUE(connection.send(head));
    EXPECT_EQ(connection.receive().status, 100);
    ASSERT_TRUE(connection.send(sent.substr(split)));
    const HttpResponse response = connection.receive();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "Hallo.");
    EXPECT_EQ(readFile(control.file("request-1.bin")), head + sent.substr(split));
}

TEST_F(StandIn, HoldsItsAnswerWhileTold) {
    writeFile(control.file("answer.txt"), "Held.");
    writeFile(control.file("hold"), "");
    startListening();
    HttpConnection connection(port);
    ASSERT_TRUE(connection.send(request()));
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(control.file("request-1.bin")); }, 10));
    // Another request on its own connection is held as well.
    std::optional<HttpResponse> other;
    std::atomic<bool> otherAnswered{false};
    std::thread asker([&] {
        other = roundTrip(port, request());
        otherAnswered = true;
    });
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(control.file("request-2.bin")); }, 10));
    EXPECT_FALSE(otherAnswered) << "answered while held";
    std::filesystem::remove(control.file("hold"));
    const HttpResponse first = connection.receive();
    asker.join();
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "Held.");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->body, "Held.");
}

TEST_F(StandIn, EndsOnSigtermUnlessToldToIgnoreIt) {
    for (const bool ignore : {false, true}) {
        SCOPED_TRACE(ignore ? "ignoring" : "honouring");
        std::filesystem::remove(control.file("exit"));
        if (ignore) writeFile(control.file("ignore-sigterm"), "");
        startListening();
        server->signal(SIGTERM);
        if (!ignore) {
            EXPECT_EQ(outcome(), "exit status 0");
            continue;
        }
        EXPECT_EQ(roundTrip(port, request()).status, 200);
        writeFile(control.file("exit"), "0");
        EXPECT_EQ(outcome(), "exit status 0");
    }
}

}  // namespace
}  // namespace zelvo::test
