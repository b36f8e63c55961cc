// The file a download writes, on its own: the digest taken beside the writes equals the
// one of the whole bytes at once, whatever pieces they come in, and the digest's thread
// ends however the file ends.
#include "platform/net/download_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/digest.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zelvo {
namespace {

using linux_platform::DownloadFile;
using test::sha256Hex;

constexpr std::size_t kKiB = 1024;

// Counts by thread name over the whole process, so a thread left by an earlier row fails a later
// one. Polled, as an ended thread may take a moment to disappear from the count.
bool noDigestThread() {
    return test::waitUntil([] { return test::threadsNamed("Digest") == 0; }, 10);
}

class DownloadFileTest : public ::testing::Test {
protected:
    // On failure the error is noted and null returned, so callers assert the pointer before they
    // use it. An empty partialFile asks for a temporary file in dir_.
    std::unique_ptr<DownloadFile> open(const std::string& partialFile = "", bool sha256 = true) {
        auto opened = DownloadFile::open({.directory = dir_.path(), .partialFile = partialFile, .sha256 = sha256}, stop_);
        EXPECT_TRUE(opened) << opened.error();
        return opened ? std::move(*opened) : nullptr;
    }
    // The bytes in pieces of the sizes given, the last size again until all are written.
    static void writeInPieces(DownloadFile& file, const std::string& bytes, const std::vector<std::size_t>& sizes) {
        std::size_t at = 0;
        // Sizes {1, 2, 3} over ten bytes give 1, 2, 3, 3, 1. All the sizes are used even when no
        // bytes are left, so {0, 0, 0} over an empty body makes three empty writes. Unless the
        // body is used up by then, the list must not be empty or end in 0, as the last size is the
        // one repeated.
        for (std::size_t i = 0; i < sizes.size() || at < bytes.size(); ++i) {
            const std::size_t size = std::min(sizes[std::min(i, sizes.size() - 1)], bytes.size() - at);
            ASSERT_TRUE(file.write(bytes.data() + at, size));
            at += size;
        }
    }

    test::TempDir dir_;
    // Stays false throughout: these tests do not interrupt a file.
    std::atomic<bool> stop_{false};
};

TEST_F(DownloadFileTest, TheDigestIsTheWholeFilesInWhateverPiecesTheBodyComes) {
    const struct {
        std::string name;
        std::size_t size;
        std::vector<std::size_t> pieces;
    } rows[] = {
        {"empty, nothing written", 0, {}},
        {"empty, empty pieces", 0, {0, 0, 0}},
        {"one byte", 1, {1}},
        {"tiny pieces", 700 * kKiB + 5, {1, 2, 3, 5, 7, 11, 13}},
        {"libcurl's pieces", 3 * kKiB * kKiB + 17, {16 * kKiB}},
        {"one huge piece", 9 * kKiB * kKiB + 3, {9 * kKiB * kKiB + 3}},
        // Around the size of one write to the file, empty ones between.
        {"pieces across the writes", 2 * kKiB * kKiB + 1,
         {256 * kKiB - 1, 1, 0, 256 * kKiB, 256 * kKiB + 1, 0, 1, 512 * kKiB - 1, 300 * kKiB}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string body = test::patternedBytes(row.size);
        auto file = open();
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->begin(false, ""));
        writeInPieces(*file, body, row.pieces);
        ASSERT_TRUE(file->complete());
        EXPECT_EQ(file->digest(), sha256Hex(body));
        // Compared inside EXPECT_TRUE, so that a failure prints a size and not megabytes of bytes.
        EXPECT_TRUE(test::readFile(file->path()) == body) << test::readFile(file->path()).size() << " bytes";
        file->discard();
        EXPECT_TRUE(noDigestThread());
    }
    // Ties the helper itself to the known digest of no bytes, since the rows above only compare
    // the file's digest with the helper's.
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(DownloadFileTest, AContinuedFileIsHashedFromItsKeptPartAndAFileBegunAgainFromNothing) {
    const std::string whole = test::patternedBytes(3 * kKiB * kKiB + 11, 7);
    // 1,048,581 of 3,145,739 bytes, off any round boundary, so the appended rest is 2,097,158
    // bytes.
    const std::size_t kept = 1 * kKiB * kKiB + 5;
    for (const bool append : {true, false}) {
        SCOPED_TRACE(append ? "appended" : "begun again");
        const std::string part = dir_.file("model.bin.part");
        test::writeFile(part, whole.substr(0, kept));
        test::writeFile(platform::validatorFile(part), "\"v1\"");
        auto file = open(part);
        ASSERT_TRUE(file);
        ASSERT_EQ(file->keptBytes(), static_cast<std::int64_t>(kept));
        // The kept bytes never pass through write, so they have to be hashed before begin for the
        // digest to cover the whole file. Both the call and the bool it returns must be good.
        const auto hashed = file->hashKeptPart(stop_);
        ASSERT_TRUE(hashed && *hashed) << hashed.error();
        ASSERT_TRUE(file->begin(append, "\"v1\""));
        // Begun again after some of the body: what was written before counts for nothing.
        const std::string body = append ? whole.substr(kept) : whole;
        if (!append) {
            // 614,400 bytes go in before the second begin. The file and the digest must both
            // forget them, along with the kept part hashed above.
            writeInPieces(*file, whole.substr(0, 600 * kKiB), {16 * kKiB});
            ASSERT_TRUE(file->begin(false, "\"v2\""));
        }
        writeInPieces(*file, body, {16 * kKiB});
        ASSERT_TRUE(file->complete());
        EXPECT_EQ(file->digest(), sha256Hex(whole));
        EXPECT_TRUE(test::readFile(part) == whole);
        file->discard();
        EXPECT_TRUE(noDigestThread());
    }
}

TEST_F(DownloadFileTest, TheDigestsThreadEndsHoweverTheFileEndsAndAKeptFileHoldsAllThatCame) {
    const std::string body = test::patternedBytes(2 * kKiB * kKiB + 100 * kKiB + 3);
    enum class End { discarded, keptForLater, destroyed, begunAgainThenDestroyed };
    for (const End end : {End::discarded, End::keptForLater, End::destroyed, End::begunAgainThenDestroyed}) {
        SCOPED_TRACE(static_cast<int>(end));
        const std::string part = dir_.file("model.bin.part");
        auto file = open(part);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->begin(false, "\"v1\""));
        // Over a mebibyte in, in libcurl's pieces and one odd one not yet written out.
        writeInPieces(*file, body, {16 * kKiB});
        ASSERT_TRUE(file->write("x", 1));
        // Makes sure that the thread is there before the file ends; otherwise its absence
        // afterwards would prove nothing.
        EXPECT_TRUE(test::waitUntil([] { return test::threadsNamed("Digest") == 1; }, 10));
        switch (end) {
            case End::discarded:
                file->discard();
                EXPECT_FALSE(std::filesystem::exists(part));
                break;
            case End::keptForLater:
                file->keepForLater();
                // The last "x" is in the file too, so keeping it writes out what was still held in
                // memory. The validator stays beside it for a later request to continue from.
                EXPECT_TRUE(test::readFile(part) == body + "x");
                EXPECT_EQ(test::readFile(platform::validatorFile(part)), "\"v1\"");
                break;
            case End::begunAgainThenDestroyed:
                // Begins again with appending on a file already written to, then falls through to
                // being destroyed in that state.
                ASSERT_TRUE(file->begin(true, "\"v1\""));
                [[fallthrough]];
            case End::destroyed:
                // Destroyed without complete, discard or keepForLater: the destructor alone has to
                // end the thread.
                file.reset();
                break;
        }
        EXPECT_TRUE(noDigestThread());
        // The next round opens the same path and must find nothing kept. Removing a file that is
        // already gone is no error.
        std::filesystem::remove(part);
        std::filesystem::remove(platform::validatorFile(part));
    }
}

TEST_F(DownloadFileTest, WithoutADigestNothingIsHashedAndNoThreadStarts) {
    const std::string body = test::patternedBytes(1500 * kKiB);
    auto file = open("", false);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->begin(false, ""));
    writeInPieces(*file, body, {16 * kKiB});
    // Looked at after the writes and before complete, when a digest's thread would still be
    // running.
    EXPECT_EQ(test::threadsNamed("Digest"), 0u);
    ASSERT_TRUE(file->complete());
    EXPECT_EQ(file->digest(), "");
    EXPECT_TRUE(test::readFile(file->path()) == body);
    file->discard();
}

}  // namespace
}  // namespace zelvo
