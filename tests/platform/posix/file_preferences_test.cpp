#include "platform/posix/file_preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <limits>
#include <thread>

#include "core/log.h"
#include "support/log_messages.h"
#include "support/temp_dir.h"

namespace zelvo {
namespace {

class FilePreferencesTest : public ::testing::Test {
protected:
    std::string path() const { return dir.file("config/zelvo/preferences.json"); }
    test::TempDir dir;
};

TEST_F(FilePreferencesTest, ValuesKeepTheirTypesAndPersistAcrossRuns) {
    {
        linux_platform::FilePreferences store(path());
        EXPECT_FALSE(store.hasValue("zelvo-hotkey"));
        EXPECT_NE(::access(path().c_str(), F_OK), 0) << "reading creates nothing";
        store.setInteger("zelvo-hotkey", 0);
        store.setText("zelvo-language", "de");
        store.setBoolean("zelvo-show-lang", false);
        EXPECT_TRUE(store.hasValue("zelvo-hotkey"));
        EXPECT_EQ(store.integer("zelvo-hotkey"), 0);
    }
    const auto stored = nlohmann::json::parse(test::readFile(path()));
    EXPECT_EQ(stored, (nlohmann::json{{"zelvo-hotkey", 0}, {"zelvo-language", "de"}, {"zelvo-show-lang", false}}));
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    linux_platform::FilePreferences again(path());
    EXPECT_EQ(again.integer("zelvo-hotkey"), 0);
    EXPECT_EQ(again.text("zelvo-language"), "de");
    EXPECT_FALSE(again.boolean("zelvo-show-lang"));
    EXPECT_TRUE(again.hasValue("zelvo-show-lang"));
    EXPECT_EQ(again.text("zelvo-hotkey"), std::nullopt) << "a number is not text";
}

TEST_F(FilePreferencesTest, ADamagedFileReadsEmptyAndIsKeptUntilAValueIsStored) {
    ::mkdir(dir.file("config").c_str(), 0700);
    ::mkdir(dir.file("config/zelvo").c_str(), 0700);
    const std::string damaged = "{\"zelvo-hotkey\": 96,";  // cut off mid-write by something else
    test::writeFile(path(), damaged);
    linux_platform::FilePreferences store(path());
    EXPECT_FALSE(store.hasValue("zelvo-hotkey"));
    EXPECT_EQ(test::readFile(path()), damaged);

    store.setText("zelvo-language", "fr");
    EXPECT_EQ(nlohmann::json::parse(test::readFile(path())), (nlohmann::json{{"zelvo-language", "fr"}}));
    EXPECT_EQ(test::readFile(path() + ".damaged"), damaged) << "what the user had is set aside, not destroyed";
}

TEST_F(FilePreferencesTest, ChangesByAnotherWriterAreSeenAndNeverHalfWritten) {
    linux_platform::FilePreferences writer(path());
    writer.setInteger("zelvo-hotkey", 1);
    linux_platform::FilePreferences reader(path());
    std::atomic<bool> done{false};
    std::atomic<int> missing{0};
    std::thread readerThread([&] {
        while (!done)
            if (!reader.hasValue("zelvo-hotkey")) ++missing;
    });
    for (int i = 2; i <= 300; ++i) writer.setInteger("zelvo-hotkey", i);
    done = true;
    readerThread.join();
    EXPECT_EQ(missing, 0) << "a reader saw the file missing or torn";
    EXPECT_EQ(reader.integer("zelvo-hotkey"), 300);
}

TEST_F(FilePreferencesTest, SafeFromTwoThreadsOfOneProcess) {
    linux_platform::FilePreferences store(path());
    std::thread tap([&] {
        for (int i = 0; i < 200; ++i) store.integer("zelvo-hotkey");
    });
    for (int i = 0; i < 100; ++i) store.setInteger("zelvo-hotkey-modifiers", i);
    tap.join();
    EXPECT_EQ(store.integer("zelvo-hotkey-modifiers"), 99);
}

TEST_F(FilePreferencesTest, TextThatIsNotUtf8IsRefusedWithALogLineAndTheStoreGoesOn) {
    ASSERT_EQ(openLog(dir.file("helper.log")).error(), "");
    linux_platform::FilePreferences store(path());
    store.setText("zelvo-update-dismissed", "1.4.2");
    const std::string before = test::readFile(path());
    const struct {
        std::string name, bytes;
    } texts[] = {
        {"stray byte", "1.4.3\xff"},
        {"cut-off sequence", "1.4.3 \xe2\x86"},
        {"overlong slash", "\xc0\xaf"},
        {"surrogate half", "\xed\xa0\x80"},
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.name);
        store.setText("zelvo-update-dismissed", text.bytes);
        EXPECT_EQ(store.text("zelvo-update-dismissed"), "1.4.2");
        EXPECT_EQ(test::readFile(path()), before);
    }
    closeLog();
    EXPECT_EQ(test::countMessages(test::logMessages(dir.file("helper.log")),
                                  "ERROR: preference zelvo-update-dismissed not stored: not valid UTF-8"),
              std::size(texts));

    store.setText("zelvo-update-dismissed", "1.4.3 \u2192 ok");
    EXPECT_EQ(linux_platform::FilePreferences(path()).text("zelvo-update-dismissed"), "1.4.3 \u2192 ok");
}

// What a user may leave in the file by hand: it reads as whatever it can, and never
// ends the process; the next write still works.
TEST_F(FilePreferencesTest, ReadsOddContentWithoutFailingAndWritesAfterIt) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const struct {
        std::string name, content;
        bool has;
        std::int64_t integer;
    } cases[] = {
        {"empty", "", false, 0},
        {"not an object", "[96]", false, 0},
        {"trailing junk", "{\"zelvo-hotkey\": 96} x", false, 0},
        {"bytes that are not UTF-8", "{\"zelvo-hotkey\": \"96\xff\"}", false, 0},
        {"escaped surrogate half", "{\"zelvo-hotkey\": \"\\ud800\"}", false, 0},
        {"byte order mark", "\xef\xbb\xbf{\"zelvo-hotkey\": 96}", true, 96},
        {"key twice", "{\"zelvo-hotkey\": 1, \"zelvo-hotkey\": 96}", true, 96},
        {"huge", "{\"zelvo-hotkey\": 1e300}", true, kMax},
        {"beyond a double", "{\"zelvo-hotkey\": 1e400}", false, 0},
        {"beyond 64 bits", "{\"zelvo-hotkey\": 18446744073709551616}", true, kMax},
        {"below 64 bits", "{\"zelvo-hotkey\": -9223372036854775809}", true, kMin},
        {"text with a NUL", "{\"zelvo-hotkey\": \"96\\u0000x\"}", true, 96},
        {"object", "{\"zelvo-hotkey\": {\"code\": 96}}", true, 0},
        {"nested very deep", "{\"zelvo-hotkey\": " + deep + "}", true, 0},
    };
    ::mkdir(dir.file("config").c_str(), 0700);
    ::mkdir(dir.file("config/zelvo").c_str(), 0700);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink((path() + ".damaged").c_str());
        test::writeFile(path(), c.content);
        linux_platform::FilePreferences store(path());
        EXPECT_EQ(store.hasValue("zelvo-hotkey"), c.has);
        EXPECT_EQ(store.integer("zelvo-hotkey"), c.integer);
        store.text("zelvo-hotkey");
        store.boolean("zelvo-hotkey");
        store.setText("zelvo-language", "de");
        EXPECT_EQ(nlohmann::json::parse(test::readFile(path())).value("zelvo-language", ""), "de");
    }
}

TEST_F(FilePreferencesTest, SomethingThatIsNoFileReadsEmptyAndIsSetAside) {
    ::mkdir(dir.file("config").c_str(), 0700);
    ::mkdir(dir.file("config/zelvo").c_str(), 0700);
    const struct {
        std::string name;
        std::function<int(const std::string&)> make;
        mode_t type;
    } things[] = {
        {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600); }, S_IFIFO},
        {"directory", [](const std::string& p) { return ::mkdir(p.c_str(), 0700); }, S_IFDIR},
    };
    for (const auto& thing : things) {
        SCOPED_TRACE(thing.name);
        ::unlink(path().c_str());
        ASSERT_EQ(thing.make(path()), 0);
        linux_platform::FilePreferences store(path());
        EXPECT_FALSE(store.hasValue("zelvo-hotkey"));
        store.setInteger("zelvo-hotkey", 96);
        EXPECT_EQ(linux_platform::FilePreferences(path()).integer("zelvo-hotkey"), 96);
        struct stat st {};
        ASSERT_EQ(::lstat((path() + ".damaged").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, thing.type);
        ::rmdir((path() + ".damaged").c_str());
        ::unlink((path() + ".damaged").c_str());
    }
}

}  // namespace
}  // namespace zelvo
