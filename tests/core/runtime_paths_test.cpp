/*
 * Checks the file helpers that guard the runtime directory: preparing the directory, creating and
 * reading files in it, and replacing a file atomically. Each test sets up a state on disk inside a
 * temporary directory, calls one helper, then inspects results with lstat and plain reads.
 * Refusals are compared by their error text, and objects that a link leads to are checked
 * afterwards to be untouched. Cases that need a file owned by someone else can be set up by root
 * alone.
 */
#include "core/files.h"
#include "core/runtime_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/temp_dir.h"

namespace zelvo {
namespace {

// Uses lstat, so a symbolic link reports its own type instead of its target's. If the call fails,
// the test is marked failed and the zeroed mode 0 is returned.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

TEST(RuntimeDirectory, IsCreatedWithParentsOwnerOnly) {
    test::TempDir dir;
    const auto runtime = dir.file("a/b/zelvo");
    // On success error() is the empty string, so comparing it with "" also prints the reason when
    // the call fails.
    EXPECT_EQ(prepareRuntimeDirectory(runtime).error(), "");
    EXPECT_TRUE(S_ISDIR(modeOf(runtime)));
    EXPECT_EQ(modeOf(runtime) & 0777, 0700u);
    EXPECT_EQ(prepareRuntimeDirectory(runtime).error(), "") << "an existing directory of ours is fine";
}

TEST(RuntimeDirectory, AnOpenDirectoryOfOursIsClosedToOthers) {
    test::TempDir dir;
    const auto runtime = dir.file("zelvo");
    // mkdir applies the umask to its mode, so the chmod after it is what really opens the
    // directory to everyone.
    ASSERT_EQ(::mkdir(runtime.c_str(), 0777), 0);
    ::chmod(runtime.c_str(), 0777);
    EXPECT_EQ(prepareRuntimeDirectory(runtime).error(), "");
    EXPECT_EQ(modeOf(runtime) & 0777, 0700u);
}

TEST(RuntimeDirectory, RefusesASymbolicLink) {
    test::TempDir dir;
    const auto elsewhere = dir.file("elsewhere");
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), dir.file("zelvo").c_str()), 0);
    const auto error = prepareRuntimeDirectory(dir.file("zelvo")).error();
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    // Had the link been followed, the target's 0755 would have become 0700.
    EXPECT_EQ(modeOf(elsewhere) & 0777, 0755u) << "the link's target is left alone";
}

TEST(RuntimeDirectory, RefusesADirectoryOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a directory to another user";
    test::TempDir dir;
    const auto runtime = dir.file("zelvo");
    ASSERT_EQ(::mkdir(runtime.c_str(), 0777), 0);
    ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
    const auto error = prepareRuntimeDirectory(runtime).error();
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
}

TEST(RuntimeFile, IsCreatedOrEmptiedOwnerOnlyAndBlocksAsUsual) {
    test::TempDir dir;
    const auto earlier = dir.file("helper.log");
    test::writeFile(earlier, "old run\n");
    ::chmod(earlier.c_str(), 0644);
    // One path exists with content and mode 0644, the other does not exist yet; both must end up
    // in the same state.
    for (const auto& path : {earlier, dir.file("server.log")}) {
        SCOPED_TRACE(path);
        auto created = createRuntimeFile(path, O_WRONLY | O_APPEND);
        ASSERT_TRUE(created) << created.error();
        const int fd = *created;
        // F_GETFL returns the access mode and status flags, which must be those asked for, with no
        // O_NONBLOCK left on the descriptor. Close-on-exec is a descriptor flag, so it takes the
        // separate F_GETFD query.
        const int status = ::fcntl(fd, F_GETFL);
        EXPECT_EQ(status & O_ACCMODE, O_WRONLY);
        EXPECT_TRUE(status & O_APPEND);
        EXPECT_FALSE(status & O_NONBLOCK);
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        // Reading back exactly these three bytes also proves that "old run" was removed, since
        // O_APPEND would have put them after it.
        ASSERT_EQ(::write(fd, "new", 3), 3);
        ::close(fd);
        EXPECT_EQ(test::readFile(path), "new");
        EXPECT_EQ(modeOf(path) & 0777, 0600u);
        EXPECT_EQ(readRuntimeFile(path).error(), "");
        EXPECT_EQ(*readRuntimeFile(path), "new");
    }
    EXPECT_EQ(readRuntimeFile(dir.file("missing")).error(), "could not read " + dir.file("missing") + ": No such file or directory");
}

// The runtime directory may have been open to other users before it became ours: what
// they left there is refused, without waiting on it and without emptying it.
TEST(RuntimeFile, RefusesWhatIsNotARegularFileOfOursWithOneName) {
    test::TempDir dir;
    const auto victim = dir.file("victim");
    test::writeFile(victim, "precious");
    // Stays -1 unless the FIFO case below opens a reader. A non-blocking open for writing fails on
    // a FIFO without a reader but succeeds on one with a reader, so the two FIFO rows lead to
    // different results from open.
    int fifoReader = -1;
    const struct {
        std::string name;
        std::function<bool(const std::string&)> plant;  // false: cannot be set up here
        std::string reason;
    } cases[] = {
        {"link", [&](const std::string& path) { return ::symlink(victim.c_str(), path.c_str()) == 0; },
         "is a symbolic link; refusing to use it"},
        {"fifo", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; },
         "is not a regular file; refusing to use it"},
        {"fifo with a reader",
         [&](const std::string& path) {
             if (::mkfifo(path.c_str(), 0600) != 0) return false;
             // O_NONBLOCK lets this open return at once; without it, opening for reading would
             // wait for a writer.
             fifoReader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             return fifoReader >= 0;
         },
         "is not a regular file; refusing to use it"},
        {"directory", [](const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; },
         "is not a regular file; refusing to use it"},
        {"another user's file",
         [](const std::string& path) {
             test::writeFile(path, "precious");
             return ::chown(path.c_str(), 65534, 65534) == 0;
         },
         "belongs to another user (uid 65534); refusing to use it"},
        {"second name of a file", [&](const std::string& path) { return ::link(victim.c_str(), path.c_str()) == 0; },
         "has another name (a hard link); refusing to use it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.file(c.name);
        if (!c.plant(path)) {
            // Root is able to set up each of the cases, so a failure there is an error; other
            // users skip the row.
            if (::geteuid() == 0) ADD_FAILURE() << "cannot plant it";
            continue;  // another user's file needs root
        }
        // The access mode changes what open does: on Linux, O_RDWR opens a FIFO even without a
        // reader, while O_WRONLY waits or fails. The refusal must read the same for both.
        for (const int flags : {O_WRONLY | O_APPEND, O_RDWR}) {
            auto created = createRuntimeFile(path, flags);
            EXPECT_EQ(created.error(), path + " " + c.reason);
            if (created) ::close(*created);
        }
        EXPECT_EQ(readRuntimeFile(path).error(), path + " " + c.reason);
        // modeOf does not follow links, so this holds for the other user's file and the hard link.
        // Both were planted with "precious" as content and must still have it.
        if (S_ISREG(modeOf(path))) {
            EXPECT_EQ(test::readFile(path), "precious");
        }
        EXPECT_EQ(test::readFile(victim), "precious");
    }
    if (fifoReader >= 0) {
        char byte;
        // With no writer left read returns 0, and with an empty pipe still open elsewhere it
        // returns -1, so a result of 1 would mean a byte had arrived.
        EXPECT_LE(::read(fifoReader, &byte, 1), 0) << "something was written into the FIFO";
        ::close(fifoReader);
    }
}

TEST(AtomicWrite, ReplacesWholeOwnerOnlyAndLeavesNoTemporary) {
    test::TempDir dir;
    const auto path = dir.file("helper-pid");
    // The old content is longer than "4242", so overwriting in place without truncating would
    // leave a visible tail.
    test::writeFile(path, "999999 old content");
    ASSERT_TRUE(writeFileAtomically(path, "4242"));
    EXPECT_EQ(test::readFile(path), "4242");
    EXPECT_EQ(modeOf(path) & 0777, 0600u);
    // The one entry expected is helper-pid itself; "." and ".." are not counted.
    int entries = 0;
    DIR* d = ::opendir(dir.path().c_str());
    while (dirent* e = ::readdir(d)) entries += e->d_name[0] != '.';
    ::closedir(d);
    EXPECT_EQ(entries, 1);
}

TEST(AtomicWrite, ReplacesALinkInsteadOfWritingThroughIt) {
    test::TempDir dir;
    const auto victim = dir.file("victim");
    test::writeFile(victim, "precious");
    ASSERT_EQ(::symlink(victim.c_str(), dir.file("helper-pid").c_str()), 0);
    ASSERT_TRUE(writeFileAtomically(dir.file("helper-pid"), "7"));
    EXPECT_EQ(test::readFile(victim), "precious");
    // lstat now sees a regular file under the name that was a link, so the link itself was
    // replaced.
    EXPECT_TRUE(S_ISREG(modeOf(dir.file("helper-pid"))));
}

TEST(AtomicWrite, FailsWhenTheDirectoryIsMissing) {
    test::TempDir dir;
    // The missing parent directory is not created on the way; the write reports failure.
    EXPECT_FALSE(writeFileAtomically(dir.file("missing/helper-pid"), "1"));
}

}  // namespace
}  // namespace zelvo
