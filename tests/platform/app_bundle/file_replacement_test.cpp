/*
 * Checks that replacing an installed folder puts the new one in its place, removes the old one
 * and, when either is missing, changes nothing. The first two tests run against both the real
 * replacement and the fake one, so logic tests that use the fake can rely on the same behaviour.
 * The last test is for the real one only and watches from a second thread that the installed path
 * exists throughout.
 */
#include "platform/app_bundle/exchange_replacement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>

#include "platform/fake/fake_file_replacement.h"
#include "support/temp_dir.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

// The same rules hold for the real replacement and the fake one the logic tests use.
struct Implementation {
    const char* name;
    // A factory and not an object, so each call in a test starts with a new replacement.
    std::function<std::unique_ptr<platform::FileReplacement>()> make;
};
// GoogleTest finds this by the argument's namespace, so it must stay beside the type; without it a
// failure would print the parameter as raw bytes.
void PrintTo(const Implementation& implementation, std::ostream* out) { *out << implementation.name; }

class FileReplacementTest : public ::testing::TestWithParam<Implementation> {};

// The marker is both a file's name and its content, so a test can tell which folder lies at a
// path, and two folders merged into one would show both markers.
void makeBundle(const std::string& path, const std::string& marker) {
    fs::create_directories(path + "/bin");
    test::writeFile(path + "/bin/" + marker, marker);
}

TEST_P(FileReplacementTest, PutsTheNewFolderInPlaceAndRemovesTheOld) {
    test::TempDir dir;
    const std::string installed = dir.file("Zelvo.app"), fresh = dir.file("update/Zelvo.app");
    makeBundle(installed, "old");
    makeBundle(fresh, "new");
    const auto replaced = GetParam().make()->replaceItem(installed, fresh);
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(test::readFile(installed + "/bin/new"), "new");
    EXPECT_FALSE(fs::exists(installed + "/bin/old"));
    // symlink_status does not follow links, so even a dangling link left at this path would count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(fresh))) << "the old copy is not kept";
    EXPECT_TRUE(fs::exists(dir.file("update")));
}

TEST_P(FileReplacementTest, WithEitherSideMissingFailsAndTouchesNothing) {
    test::TempDir dir;
    const std::string installed = dir.file("Zelvo.app"), fresh = dir.file("update/Zelvo.app");
    makeBundle(installed, "old");
    // Only the new folder itself is missing, not its parent.
    fs::create_directories(dir.file("update"));
    const auto noReplacement = GetParam().make()->replaceItem(installed, fresh);
    ASSERT_FALSE(noReplacement);
    EXPECT_NE(noReplacement.error().find("No such file"), std::string::npos) << noReplacement.error();
    EXPECT_EQ(test::readFile(installed + "/bin/old"), "old");

    makeBundle(fresh, "new");
    // A plain rename would succeed here, since the target name is free, so the replacement has to
    // insist that the installed folder exists.
    EXPECT_FALSE(GetParam().make()->replaceItem(dir.file("Gone.app"), fresh));
    EXPECT_EQ(test::readFile(fresh + "/bin/new"), "new");
    EXPECT_FALSE(fs::exists(dir.file("Gone.app")));
}

TEST(ExchangeReplacement, TheInstalledPathNeverGoesMissing) {
    test::TempDir dir;
    const std::string installed = dir.file("Zelvo.app"), fresh = dir.file("update/Zelvo.app");
    makeBundle(installed, "0");
    std::atomic<bool> done{false};
    std::atomic<int> missing{0};
    // Looks for bin, which the old and the new folder both have, so a miss can only mean that the
    // installed path was gone for a moment.
    std::thread reader([&] {
        while (!done)
            if (!fs::exists(installed + "/bin")) ++missing;
    });
    linux_platform::ExchangeReplacement replacement;
    for (int i = 1; i <= 200; ++i) {
        // Built again each round, because a replacement leaves nothing at this path.
        makeBundle(fresh, std::to_string(i));
        // A break and not an ASSERT: leaving the test before the join would destroy a running
        // thread and end the whole program. A failure still shows below, as bin/200 is then
        // missing.
        if (!replacement.replaceItem(installed, fresh)) break;
    }
    done = true;
    reader.join();
    EXPECT_EQ(missing, 0);
    EXPECT_TRUE(fs::exists(installed + "/bin/200"));
}

INSTANTIATE_TEST_SUITE_P(
    Implementations, FileReplacementTest,
    ::testing::Values(Implementation{"Exchange",
                                     [] { return std::make_unique<linux_platform::ExchangeReplacement>(); }},
                      Implementation{"Fake", [] { return std::make_unique<fake::FakeFileReplacement>(); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvo
