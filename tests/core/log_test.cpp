#include "core/log.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace zelvo {
namespace {

TEST(LogLine, FormatsUtcTimestampMessageAndLineFeed) {
    struct Case {
        long long seconds;
        std::string message;
        std::string expected;
    };
    // Times are seconds since the epoch: adding 86399 to midnight gives 23:59:59 of the same day,
    // and 951782400 falls on the leap day of 2000. An empty message still gets its separator and
    // line feed, and a line feed inside a message passes through unescaped.
    const std::vector<Case> cases = {
        {1767225600, "Recording started", "2026-01-01 00:00:00 +0000: Recording started\n"},
        {1767225600 + 86399, "", "2026-01-01 23:59:59 +0000: \n"},
        {951782400, "Received SIGUSR1 \u2192 start recording", "2000-02-29 00:00:00 +0000: Received SIGUSR1 \xE2\x86\x92 start recording\n"},
        {0, "two\nlines", "1970-01-01 00:00:00 +0000: two\nlines\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatLogLine(c.seconds, c.message), c.expected);
}

class LogFile : public ::testing::Test {
protected:
    // An opening without a first line drops the lines kept while closed, so no test sees
    // another's when they share a process.
    void TearDown() override {
        closeLog();
        if (openLog(dir.file("dropped.log"))) closeLog();
    }
    test::TempDir dir;
};

TEST_F(LogFile, OpeningEmptiesAnEarlierLogAndAppendsOwnerOnly) {
    const auto path = dir.file("helper.log");
    // The earlier file has content and mode 0644, so both the emptying and the narrowing to 0600
    // have something to change.
    test::writeFile(path, "old run\n");
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(openLog(path));
    log("Daemon ready \u2014 hotkey: Right Alt");
    log("");
    closeLog();
    log("after close");  // must go nowhere

    const std::string content = test::readFile(path);
    // regex_match has to cover the whole content, so a leftover "old run" or a line logged after
    // closing would fail it just as a missing line would.
    const std::regex shape(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000: Daemon ready \xE2\x80\x94 hotkey: Right Alt\n)"
                           R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000: \n)");
    EXPECT_TRUE(std::regex_match(content, shape)) << content;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The runtime files' refusals in full are tested with createRuntimeFile; here, that the
// log uses them, says why, and stays closed.
TEST_F(LogFile, RefusesALinkAFifoAndAFileOfAnotherUserAndSaysWhy) {
    const struct {
        std::string name;
        std::function<bool(const std::string&)> plant;  // false: cannot be set up here
        std::string reason;
    } cases[] = {
        {"link", [&](const std::string& path) { return ::symlink(dir.file("victim").c_str(), path.c_str()) == 0; },
         "is a symbolic link"},
        {"fifo", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }, "is not a regular file"},
        {"another user's file",
         [](const std::string& path) {
             test::writeFile(path, "precious");
             return ::chown(path.c_str(), 65534, 65534) == 0;
         },
         "belongs to another user"},
    };
    test::writeFile(dir.file("victim"), "precious");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.file(c.name);
        if (!c.plant(path)) {
            if (::geteuid() == 0) ADD_FAILURE() << "cannot plant it";
            continue;  // another user's file needs root
        }
        const auto opened = openLog(path);
        EXPECT_NE(opened.error().find(path + " " + c.reason), std::string::npos) << opened.error();
        EXPECT_EQ(logFile.load(), -1);
        log("nowhere");
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            EXPECT_EQ(test::readFile(path), "precious");
        }
        EXPECT_EQ(test::readFile(dir.file("victim")), "precious");
    }
}

// The daemon's start line heads its log though the session's platform is chosen, and its
// threads log, before and while the log opens; what was logged before comes right after it.
TEST_F(LogFile, AFirstLineHeadsTheLogAndTheLinesLoggedWhileClosedFollowIt) {
    const auto path = dir.file("helper.log");
    closeLog();
    log("Using the clipboard of the X11 display :1");
    log("The desktop allows Zelvo to type");
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done) log("from another thread");
    });
    ASSERT_TRUE(openLog(path, "=== starting ==="));
    log("after the opening");
    done = true;
    writer.join();
    closeLog();
    std::vector<std::string> messages;
    std::istringstream in(test::readFile(path));
    for (std::string line; std::getline(in, line);) messages.push_back(line.substr(line.find(": ") + 2));
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages.front(), "=== starting ===");
    std::erase(messages, "from another thread");
    EXPECT_EQ(messages, (std::vector<std::string>{"=== starting ===", "Using the clipboard of the X11 display :1",
                                                  "The desktop allows Zelvo to type", "after the opening"}));

    // Without a first line they are dropped, and nothing is kept twice.
    log("while closed");
    ASSERT_TRUE(openLog(path));
    closeLog();
    EXPECT_EQ(test::readFile(path), "");
    ASSERT_TRUE(openLog(path, "=== again ==="));
    closeLog();
    EXPECT_EQ(test::readFile(path).find("while closed"), std::string::npos);
}

TEST_F(LogFile, LinesFromManyThreadsNeverInterleave) {
    const auto path = dir.file("helper.log");
    ASSERT_TRUE(openLog(path));
    constexpr int kThreads = 8, kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // Long lines make a torn write far more likely to show.
            const std::string body(3000, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) log(std::to_string(t) + ":" + std::to_string(i) + ":" + body);
        });
    for (auto& thread : threads) thread.join();
    closeLog();

    std::istringstream in(test::readFile(path));
    std::string line;
    std::set<std::string> seen;
    // Group 3 takes the first letter and \3{2999} demands 2999 more of the same, 3000 in total, so
    // a line mixing two threads' bodies cannot match.
    const std::regex shape(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000: (\d):(\d+):([a-h])\3{2999})");
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line.substr(0, 80);
        // The letter must belong to the thread number in the same line: thread 2 writes 'c'.
        EXPECT_EQ(m[3].str()[0], 'a' + std::stoi(m[1].str()));
        seen.insert(m[1].str() + ":" + m[2].str());
    }
    // The set drops repeats, so 8 * 400 = 3200 distinct entries means no line was lost.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

// A line must never land in whatever file next takes the closed log's descriptor
// number; here every close is followed at once by an open that gets that number.
TEST_F(LogFile, LinesWrittenWhileTheLogClosesGoNowhereElse) {
    const auto path = dir.file("helper.log");
    const auto other = dir.file("other");
    test::writeFile(other, "");
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            while (!done) log("Event tap active, push-to-talk key code: 61");
        });
    int reused = 0;
    for (int round = 0; round < 20000; ++round) {
        ASSERT_EQ(openLog(path).error(), "");
        const int number = logFile.load();
        closeLog();
        const int fd = ::open(other.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        reused += fd == number;
        ::close(fd);
    }
    done = true;
    for (auto& writer : writers) writer.join();
    EXPECT_GT(reused, 0) << "the descriptor numbers were never reused: the test shows nothing";
    EXPECT_EQ(test::readFile(other), "");
}

// Other threads still running at exit (the keyboard watch, the server's readers) must not
// log after the daemon's last line, which scripts read as its end.
TEST_F(LogFile, ALastLineEndsTheLogWhateverOtherThreadsStillLog) {
    const auto path = dir.file("helper.log");
    for (int round = 0; round < 200; ++round) {
        ASSERT_EQ(openLog(path).error(), "");
        std::atomic<bool> done{false};
        std::vector<std::thread> writers;
        for (int t = 0; t < 3; ++t)
            writers.emplace_back([&] {
                while (!done) log("Event tap active, push-to-talk key code: 61");
            });
        closeLog("Daemon shutting down");
        for (int more = 0; more < 100; ++more) log("Event tap active, push-to-talk key code: 61");
        done = true;
        for (auto& writer : writers) writer.join();
        const std::string text = test::readFile(path);
        ASSERT_TRUE(text.ends_with(": Daemon shutting down\n")) << text.substr(text.size() > 200 ? text.size() - 200 : 0);
        ASSERT_EQ(text.find("Daemon shutting down"), text.size() - std::string("Daemon shutting down\n").size());
    }
}

}  // namespace
}  // namespace zelvo
