#include "platform/linux/linux_bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace zelvo {
namespace {

TEST(LinuxBundle, ReadsItsInfoFileExecutablesAndImages) {
    test::TempDir dir;
    const std::string app = dir.file("Zelvo.app");
    for (const char* sub : {"", "/bin", "/share", "/share/zelvo", "/share/zelvo/icons"})
        ::mkdir((app + sub).c_str(), 0755);
    test::writeFile(app + "/Info.json", R"({"CFBundleShortVersionString": "1.4.0", "releasesURL": "", "n": 3})");
    test::writeFile(app + "/bin/whisper-server", "#!");
    ::chmod((app + "/bin/whisper-server").c_str(), 0755);
    test::writeFile(app + "/bin/not-executable", "x");
    test::writeFile(app + "/share/zelvo/icons/AppIcon.svg", "<svg/>");

    linux_platform::LinuxBundle bundle(app);
    EXPECT_EQ(bundle.infoString("CFBundleShortVersionString"), "1.4.0");
    EXPECT_EQ(bundle.infoString("releasesURL"), "");
    EXPECT_EQ(bundle.infoString("n"), std::nullopt) << "not text";
    EXPECT_EQ(bundle.infoString("missing"), std::nullopt);
    EXPECT_EQ(bundle.auxiliaryExecutable("whisper-server"), app + "/bin/whisper-server");
    EXPECT_EQ(bundle.auxiliaryExecutable("not-executable"), std::nullopt);
    EXPECT_EQ(bundle.imageResource("AppIcon"), app + "/share/zelvo/icons/AppIcon.svg");
    EXPECT_EQ(bundle.imageResource("Missing"), std::nullopt);
}

TEST(LinuxBundle, WithoutAnInfoFileHasNoEntries) {
    test::TempDir dir;
    linux_platform::LinuxBundle bundle(dir.path());
    EXPECT_EQ(bundle.infoString("CFBundleShortVersionString"), std::nullopt);
}

TEST(LinuxBundle, IsFoundFromTheRunningExecutable) {
    const auto exe = linux_platform::LinuxBundle::executablePath();
    EXPECT_NE(exe.find("zelvo_platform_tests"), std::string::npos) << exe;
}

}  // namespace
}  // namespace zelvo
