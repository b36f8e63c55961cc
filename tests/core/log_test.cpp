/*
 * Checks the process-wide log through openLog, log and closeLog, and the formatLogLine function
 * that builds one line. The first test compares formatted strings directly; the others write to a
 * file in a temporary directory and read it back after closeLog. Since the open log is shared
 * state, the fixture closes it after each file test, even when an assertion has ended that test
 * early.
 */
#include "core/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
    void TearDown() override { closeLog(); }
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

TEST_F(LogFile, RefusesToOpenThroughASymbolicLink) {
    const auto victim = dir.file("victim");
    test::writeFile(victim, "precious");
    ASSERT_EQ(::symlink(victim.c_str(), dir.file("helper.log").c_str()), 0);
    EXPECT_FALSE(openLog(dir.file("helper.log")));
    EXPECT_EQ(test::readFile(victim), "precious");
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

}  // namespace
}  // namespace zelvo
