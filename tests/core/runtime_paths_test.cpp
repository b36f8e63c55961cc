#include "core/files.h"
#include "core/runtime_paths.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace zelvo {
namespace {

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

TEST(RuntimeDirectory, IsCreatedWithParentsOwnerOnly) {
    test::TempDir dir;
    const auto runtime = dir.file("a/b/zelvo");
    EXPECT_EQ(prepareRuntimeDirectory(runtime).error(), "");
    EXPECT_TRUE(S_ISDIR(modeOf(runtime)));
    EXPECT_EQ(modeOf(runtime) & 0777, 0700u);
    EXPECT_EQ(prepareRuntimeDirectory(runtime).error(), "") << "an existing directory of ours is fine";
}

TEST(RuntimeDirectory, AnOpenDirectoryOfOursIsClosedToOthers) {
    test::TempDir dir;
    const auto runtime = dir.file("zelvo");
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

TEST(AtomicWrite, ReplacesWholeOwnerOnlyAndLeavesNoTemporary) {
    test::TempDir dir;
    const auto path = dir.file("helper-pid");
    test::writeFile(path, "999999 old content");
    ASSERT_TRUE(writeFileAtomically(path, "4242"));
    EXPECT_EQ(test::readFile(path), "4242");
    EXPECT_EQ(modeOf(path) & 0777, 0600u);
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
    EXPECT_TRUE(S_ISREG(modeOf(dir.file("helper-pid"))));
}

TEST(AtomicWrite, FailsWhenTheDirectoryIsMissing) {
    test::TempDir dir;
    EXPECT_FALSE(writeFileAtomically(dir.file("missing/helper-pid"), "1"));
}

}  // namespace
}  // namespace zelvo
