// Where a download's bytes go: its address, and the move of the finished file into the
// model directory, across file systems too.
#include "models/download_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "models/store.h"
#include "support/temp_dir.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

struct Moved {
    std::string content;
    ino_t inode = 0;
};

// The code under test takes no directory argument: it reads modelDir and modelDownloadDir, so each
// test points both at its own temporary directories and clears them afterwards, lest a later test
// inherit a path. The TempDir members are built before the constructor body runs, which is why
// path() can be read there.
class DownloadFiles : public ::testing::Test {
protected:
    DownloadFiles() {
        modelDir = models.path();
        modelDownloadDir = downloads.path();
    }
    ~DownloadFiles() override {
        modelDir.clear();
        modelDownloadDir.clear();
    }
    // A path that cannot be examined gives 0, so a missing file compares unequal to the inode of a
    // real one.
    static ino_t inodeOf(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }
    // Directory iteration has no defined order, hence the sort. Entries starting with a dot are
    // listed too, which is how a leftover hidden copy shows up.
    static std::vector<std::string> names(const std::string& directory) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(directory)) found.push_back(entry.path().filename());
        std::sort(found.begin(), found.end());
        return found;
    }

    test::TempDir models, downloads;
};

TEST_F(DownloadFiles, TheAddressEncodesEverythingButTheUnreservedCharacters) {
    const struct {
        std::string name, url;
    } cases[] = {
        {"large-v3-turbo", "https://host/resolve/main/ggml-large-v3-turbo.bin"},
        {"small.en-q5_1~x", "https://host/resolve/main/ggml-small.en-q5_1~x.bin"},
        {"a b", "https://host/resolve/main/ggml-a%20b.bin"},
        {"?#%&+=:;@", "https://host/resolve/main/ggml-%3F%23%25%26%2B%3D%3A%3B%40.bin"},
        {"\u00e9", "https://host/resolve/main/ggml-%C3%A9.bin"},
        {"", "https://host/resolve/main/ggml-.bin"},
    };
    for (const auto& c : cases) EXPECT_EQ(modelFileURL("https://host/resolve/main", c.name), c.url) << c.name;
    EXPECT_EQ(partialDownloadPath("tiny"), downloads.path() + "/ggml-tiny.bin");
}

TEST_F(DownloadFiles, OnOneFileSystemTheFileIsRenamedIntoPlaceReplacingAnOldOne) {
    const std::string file = downloads.file("ggml-tiny.bin");
    test::writeFile(file, "new tiny");
    // Taken before the move, as the file is gone from this path afterwards. A rename keeps the
    // inode, while a copy would get a new one.
    const ino_t inode = inodeOf(file);
    test::writeFile(*modelPath("tiny"), "old tiny");

    ASSERT_TRUE(moveIntoModelDirectory(file, *modelPath("tiny")));
    EXPECT_EQ(test::readFile(*modelPath("tiny")), "new tiny");
    EXPECT_EQ(inodeOf(*modelPath("tiny")), inode) << "renamed, not copied";
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(names(models.path()), std::vector<std::string>{"ggml-tiny.bin"});
}

TEST_F(DownloadFiles, AcrossFileSystemsTheFileIsCopiedUnderAHiddenNameThenRenamed) {
    struct stat shm {}, here {};
    // A rename fails between file systems, and only then is the copying path taken, so the two
    // directories must report different device numbers.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(models.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char elsewhere[] = "/dev/shm/zelvo-download-XXXXXX";
    ASSERT_TRUE(::mkdtemp(elsewhere));
    const std::string file = std::string(elsewhere) + "/ggml-base.bin";
    // Five bytes over 3 MiB, so that copying in blocks of a power of two ends with a short block.
    std::string bytes(3 * 1024 * 1024 + 5, '\0');
    // The pattern repeats every 251 bytes, which is no multiple of a block size, so a block that
    // is lost, repeated or swapped changes the content.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    test::writeFile(file, bytes);

    // The checks from here on are EXPECT and not ASSERT, so a failure still reaches the remove_all
    // below; no TempDir looks after this directory.
    const auto moved = moveIntoModelDirectory(file, *modelPath("base"));
    EXPECT_TRUE(moved) << moved.error();
    EXPECT_TRUE(test::readFile(*modelPath("base")) == bytes) << "every byte, in order";
    // The copy must end up as 0644, whatever mode its temporary file was created with.
    EXPECT_EQ(fs::status(*modelPath("base")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(names(models.path()), std::vector<std::string>{"ggml-base.bin"}) << "no hidden copy left";
    fs::remove_all(elsewhere);
}

TEST_F(DownloadFiles, AFailedMoveSaysWhyAndLeavesTheFile) {
    const std::string file = downloads.file("ggml-tiny.bin");
    test::writeFile(file, "tiny");
    // The parent directory "missing" does not exist, so the move fails with ENOENT, whose text
    // ends the message.
    const auto moved = moveIntoModelDirectory(file, models.file("missing/ggml-tiny.bin"));
    EXPECT_EQ(moved.error(),
              "Could not move the downloaded file to " + models.file("missing/ggml-tiny.bin") +
                  ": No such file or directory");
    EXPECT_EQ(test::readFile(file), "tiny");
}

// Only the exact prefix ".incoming-" marks a copy. The name .current.bin.tmp is hidden but has
// another prefix, and incoming-x lacks the dot, so both stay.
TEST_F(DownloadFiles, TheCopiesOfAnInterruptedMoveAreRemovedAndNothingElse) {
    for (const char* name : {".incoming-a1B2c3", ".incoming-x", "ggml-tiny.bin", ".current.bin.tmp", "incoming-x"})
        test::writeFile(models.file(name), name);
    removeIncompleteModelCopies();
    EXPECT_EQ(names(models.path()), (std::vector<std::string>{".current.bin.tmp", "ggml-tiny.bin", "incoming-x"}));

    modelDir = models.file("absent");
    removeIncompleteModelCopies();  // nothing to do, and no failure
}

}  // namespace
}  // namespace zelvo
