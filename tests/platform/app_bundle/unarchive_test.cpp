#include "platform/app_bundle/libarchive_unarchiver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/temp_dir.h"
#include "zip_writer.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using Kind = platform::UnarchiveError::Kind;

// A pseudo-random file body that deflate cannot shrink much, so that a flipped byte in
// the middle of the archive lands in its data.
std::string noise(std::size_t size) {
    std::string out(size, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

void writeZip(const std::string& path, const std::function<void(release::ZipWriter&)>& entries) {
    release::ZipWriter zip;
    ASSERT_TRUE(zip.open(path));
    entries(zip);
    const auto closed = zip.close();
    ASSERT_TRUE(closed) << closed.error();
}

void add(const Outcome& added) { ASSERT_TRUE(added) << added.error(); }

void goodEntries(release::ZipWriter& zip) {
    add(zip.addDirectory("Zelvo.app/", 0755));
    add(zip.addDirectory("Zelvo.app/bin/", 0755));
    add(zip.addFile("Zelvo.app/bin/zelvo", 0755, "the daemon"));
    add(zip.addFile("Zelvo.app/Info.json", 0644, "{}"));
    add(zip.addDirectory("Zelvo.app/share/", 0755));
    add(zip.addDirectory("Zelvo.app/share/doc/", 0700));
    add(zip.addFile("Zelvo.app/share/doc/noise", 0600, noise(256 * 1024)));
    add(zip.addSymlink("Zelvo.app/docs", "share/doc"));
    add(zip.addSymlink("Zelvo.app/share/up", "../bin"));
}

unsigned modeOf(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST(LibarchiveUnarchiver, UnpacksFilesDirectoriesAndLinksWithTheirPermissionsWhateverTheUmask) {
    test::TempDir dir;
    const std::string archive = dir.file("Zelvo.zip"), folder = dir.file("unpacked");
    writeZip(archive, goodEntries);
    fs::create_directory(folder);

    const mode_t saved = ::umask(077);
    const auto error = linux_platform::LibarchiveUnarchiver().extractZip(archive, folder);
    ::umask(saved);
    ASSERT_FALSE(error) << error->message;
    const std::string app = folder + "/Zelvo.app";
    EXPECT_EQ(test::readFile(app + "/bin/zelvo"), "the daemon");
    EXPECT_EQ(test::readFile(app + "/share/doc/noise"), noise(256 * 1024));
    EXPECT_EQ(modeOf(app), 0755u);
    EXPECT_EQ(modeOf(app + "/bin/zelvo"), 0755u);
    EXPECT_EQ(modeOf(app + "/Info.json"), 0644u);
    EXPECT_EQ(modeOf(app + "/share/doc"), 0700u);
    EXPECT_EQ(modeOf(app + "/share/doc/noise"), 0600u);
    EXPECT_EQ(fs::read_symlink(app + "/docs"), "share/doc");
    EXPECT_EQ(fs::read_symlink(app + "/share/up"), "../bin");
}

TEST(LibarchiveUnarchiver, RefusesBrokenArchivesAndEntriesThatLandOutsideTheFolder) {
    struct Case {
        const char* name;
        // Makes the archive at its path; root is the test's own directory, which holds the folder.
        std::function<void(const std::string& archive, const std::string& root)> make;
        std::optional<Kind> answer;
        const char* mustNotExist = nullptr;  // under root
    };
    auto zipOf = [](std::function<void(release::ZipWriter&, const std::string& root)> entries) {
        return [entries](const std::string& archive, const std::string& root) {
            writeZip(archive, [&](release::ZipWriter& zip) { entries(zip, root); });
        };
    };
    const std::vector<Case> cases = {
        {"a good archive", zipOf([](auto& zip, auto&) { goodEntries(zip); }), std::nullopt},
        {"no archive file", [](auto&, auto&) {}, Kind::cannotOpen},
        {"an unreadable archive file",
         [](const std::string& archive, const std::string&) { fs::create_directory(archive); }, Kind::cannotOpen},
        {"not an archive at all", [](auto& archive, auto&) { test::writeFile(archive, "404 Not Found\n"); },
         Kind::damaged},
        {"an empty file", [](auto& archive, auto&) { test::writeFile(archive, ""); }, Kind::damaged},
        {"a truncated archive",
         [](const std::string& archive, const std::string&) {
             writeZip(archive, goodEntries);
             fs::resize_file(archive, fs::file_size(archive) / 2);
         },
         Kind::damaged},
        {"a byte flipped in a file's data",
         [](const std::string& archive, const std::string&) {
             writeZip(archive, goodEntries);
             auto bytes = test::readFile(archive);
             bytes[bytes.size() / 2] ^= 0x10;
             test::writeFile(archive, bytes);
         },
         Kind::damaged},
        {"an entry ../x", zipOf([](auto& zip, auto&) { add(zip.addFile("../x", 0644, "out")); }), Kind::damaged,
         "x"},
        {"an entry that climbs out later",
         zipOf([](auto& zip, auto&) {
             add(zip.addDirectory("Zelvo.app/", 0755));
             add(zip.addFile("Zelvo.app/../../x", 0644, "out"));
         }),
         Kind::damaged, "x"},
        {"an absolute entry",
         zipOf([](auto& zip, auto& root) { add(zip.addFile(root + "/abs", 0644, "out")); }), Kind::damaged,
         "abs"},
        {"a symlink pointing out, then a file through it",
         zipOf([](auto& zip, auto&) {
             add(zip.addDirectory("Zelvo.app/", 0755));
             add(zip.addSymlink("Zelvo.app/out", "../../outside"));
             add(zip.addFile("Zelvo.app/out/x", 0644, "out"));
         }),
         Kind::damaged, "outside/x"},
        {"an absolute symlink, then a file through it",
         zipOf([](auto& zip, auto& root) {
             add(zip.addSymlink("out", root + "/outside"));
             add(zip.addFile("out/x", 0644, "out"));
         }),
         Kind::damaged, "outside/x"},
        {"a symlink pointing out",
         zipOf([](auto& zip, auto&) {
             add(zip.addDirectory("Zelvo.app/", 0755));
             add(zip.addSymlink("Zelvo.app/etc", "../../outside"));
         }),
         Kind::damaged},
        {"an absolute symlink", zipOf([](auto& zip, auto&) { add(zip.addSymlink("Zelvo.app", "/usr")); }),
         Kind::damaged},
        {"a symlink that climbs out through another",
         zipOf([](auto& zip, auto&) {
             add(zip.addDirectory("Zelvo.app/", 0755));
             add(zip.addSymlink("Zelvo.app/here", "."));
             add(zip.addSymlink("Zelvo.app/up", "here/../.."));
         }),
         Kind::damaged},
        {"an entry of too long a path",
         zipOf([](auto& zip, auto&) {
             std::string deep = "Zelvo.app";
             while (deep.size() < 4200) deep += "/aaaaaaaa";
             add(zip.addFile(deep, 0644, "deep"));
         }),
         Kind::damaged},
        {"a symlink loop", zipOf([](auto& zip, auto&) {
             add(zip.addSymlink("a", "b"));
             add(zip.addSymlink("b", "a"));
         }),
         Kind::damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir root;
        fs::create_directory(root.file("outside"));
        const std::string archive = root.file("Zelvo.zip"), folder = root.file("unpacked");
        fs::create_directory(folder);
        c.make(archive, root.path());
        const auto error = linux_platform::LibarchiveUnarchiver().extractZip(archive, folder);
        if (!c.answer) {
            EXPECT_FALSE(error) << error->message;
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind, *c.answer) << error->message;
            EXPECT_FALSE(error->message.empty());
        }
        if (c.mustNotExist) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(root.file(c.mustNotExist))));
        }
    }
}

// The lengths of the regular files below root, in all.
std::uintmax_t bytesBelow(const std::string& root) {
    std::uintmax_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && !entry.is_symlink()) total += entry.file_size();
    return total;
}

TEST(LibarchiveUnarchiver, StopsAtTheFirstCapOnEntriesOrBytesHavingWrittenNoMoreThanItAllows) {
    using linux_platform::UnpackLimits;
    const auto entries = [](std::uint64_t n) {
        UnpackLimits limits;
        limits.entries = n;
        return limits;
    };
    const auto bytes = [](std::uint64_t n) {
        UnpackLimits limits;
        limits.bytes = n;
        limits.timesArchive = 1'000'000;
        return limits;
    };
    // A directory and files of these contents.
    const auto files = [](std::vector<std::string> contents) {
        return [contents](release::ZipWriter& zip) {
            add(zip.addDirectory("Zelvo.app/", 0755));
            for (std::size_t i = 0; i < contents.size(); ++i)
                add(zip.addFile("Zelvo.app/f" + std::to_string(i), 0644, contents[i]));
        };
    };
    struct Case {
        const char* name;
        UnpackLimits limits;
        std::function<void(release::ZipWriter&)> entries;
        bool refused;
        // The most the files may hold, from the archive's size; the bytes cap when none.
        std::function<std::uintmax_t(std::uintmax_t archiveBytes)> allowed = {};
    };
    const std::vector<Case> cases = {
        {"as many entries as allowed", entries(4), files({"a", "b", "c"}), false},
        {"an entry more", entries(4), files({"a", "b", "c", "d"}), true},
        {"empty entries count too", entries(3), files({"", "", ""}), true},
        {"as many bytes as allowed", bytes(64 * 1024), files({noise(32 * 1024), noise(32 * 1024)}), false},
        {"a byte more", bytes(64 * 1024), files({noise(32 * 1024), noise(32 * 1024 + 1)}), true},
        {"more in one file", bytes(64 * 1024), files({noise(300 * 1024)}), true},
        {"zeros past twenty times the archive, by default", {}, files({std::string(4 << 20, '\0')}), true,
         [](std::uintmax_t archiveBytes) { return 20 * archiveBytes; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string archive = dir.file("Zelvo.zip"), folder = dir.file("unpacked");
        writeZip(archive, c.entries);
        fs::create_directory(folder);
        const auto error = linux_platform::LibarchiveUnarchiver(c.limits).extractZip(archive, folder);
        if (c.refused) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind, Kind::damaged) << error->message;
        } else {
            EXPECT_FALSE(error) << error->message;
        }
        const std::uintmax_t allowed = c.allowed ? c.allowed(fs::file_size(archive)) : c.limits.bytes;
        EXPECT_LE(bytesBelow(folder), allowed);
        std::uintmax_t unpacked = 0;
        for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(folder)) ++unpacked;
        EXPECT_LE(unpacked, c.limits.entries);
    }
}

TEST(UnpackLimits, ByDefaultTwentyTimesTheArchiveUpToTwoGiBAndNinetyPercentOfTheFreeSpace) {
    const linux_platform::UnpackLimits defaults;
    EXPECT_EQ(defaults.entries, 10'000u);
    constexpr std::uint64_t MiB = 1 << 20, GiB = std::uint64_t{1} << 30, huge = std::uint64_t{1} << 56;
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> bytes = {
        {0, 0},          {1000, 20'000},  {50 * MiB, 1000 * MiB}, {GiB / 10 * 1, GiB / 10 * 20},
        {103 * MiB, 2 * GiB}, {GiB, 2 * GiB}, {~std::uint64_t{0}, 2 * GiB},
    };
    for (const auto& [archive, allowed] : bytes) EXPECT_EQ(defaults.bytesFor(archive), allowed) << archive;
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> space = {
        {0, 0}, {1000, 900}, {999, 899}, {10 * GiB, 9 * GiB}, {100 * huge, 90 * huge},
    };
    for (const auto& [free, allowed] : space) EXPECT_EQ(defaults.spaceOf(free), allowed) << free;
}

TEST(LibarchiveUnarchiver, AFolderThatIsNotThereCannotBeUnpackedInto) {
    test::TempDir dir;
    writeZip(dir.file("Zelvo.zip"), goodEntries);
    const auto error = linux_platform::LibarchiveUnarchiver().extractZip(dir.file("Zelvo.zip"), dir.file("none"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, Kind::cannotOpen);
}

}  // namespace
}  // namespace zelvo
