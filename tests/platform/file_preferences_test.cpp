#include "platform/linux/file_preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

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

}  // namespace
}  // namespace zelvo
