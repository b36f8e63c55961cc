#include "platform/app_bundle/linux_bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>

#include "support/bundle.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace zelvo {
namespace {

// The path a file URL names, or "" when it is no well-formed file URL.
std::string pathOfFileURL(const std::string& url) {
    static const std::string scheme = "file://";
    static const std::string pathCharacters = "-._~!$&'()*+,;=:@/%";
    if (!url.starts_with(scheme)) return "";
    std::string path;
    for (std::size_t i = scheme.size(); i < url.size(); ++i) {
        const char c = url[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && pathCharacters.find(c) == std::string::npos) return "";
        if (c != '%') {
            path += c;
        } else if (i + 2 < url.size() && std::isxdigit(static_cast<unsigned char>(url[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(url[i + 2]))) {
            path += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            return "";
        }
    }
    return path;
}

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

TEST(LinuxBundle, AMovedCopyLinksItsAboutPanelToItsOwnDocumentation) {
    if (*ZELVO_SITE_URL) GTEST_SKIP() << "this build names a web page: " << ZELVO_SITE_URL;
    test::TempDir dir;
    const std::string copy = test::makeBundleCopy(dir.file("moved here"));
    std::filesystem::copy_file(ZELVO_ABOUT_LINK_PROBE, copy + "/bin/about_link_probe");

    const auto result = test::run({copy + "/bin/about_link_probe"});
    ASSERT_TRUE(result.ok()) << result.err;
    const std::string link = result.out.substr(0, result.out.find('\n'));
    const std::string page = pathOfFileURL(link);
    EXPECT_EQ(page, copy + "/share/zelvo/doc/index.html") << link;
    EXPECT_TRUE(std::filesystem::is_regular_file(page)) << link;
}

}  // namespace
}  // namespace zelvo
