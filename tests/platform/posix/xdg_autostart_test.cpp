#include "platform/posix/xdg_autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/installation.h"
#include "platform/app_bundle/linux_bundle.h"
#include "support/temp_dir.h"

namespace zelvo {
namespace {

using platform::LoginItemStatus;

TEST(XdgAutostart, RegistersAnEntryForTheBundlesDaemonAndRemovesIt) {
    test::TempDir dir;
    const std::string entry = dir.file("config/autostart/zelvo.desktop");
    linux_platform::XdgAutostart item(entry, "/opt/My Apps/Zelvo.app/bin/zelvo", "/opt/My Apps/Zelvo.app/share/zelvo/icons/AppIcon.svg");
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    const auto registered = item.registerItem();
    ASSERT_TRUE(registered) << registered.error();
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    const std::string content = test::readFile(entry);
    EXPECT_NE(content.find("[Desktop Entry]\nType=Application\nName=Zelvo\n"), std::string::npos) << content;
    EXPECT_NE(content.find("\nExec=\"/opt/My Apps/Zelvo.app/bin/zelvo\"\n"), std::string::npos) << content;
    struct stat st {};
    ASSERT_EQ(::stat(entry.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);

    const auto unregistered = item.unregisterItem();
    ASSERT_TRUE(unregistered) << unregistered.error();
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    const auto again = item.unregisterItem();
    EXPECT_FALSE(again);
    EXPECT_NE(again.error().find("No such file"), std::string::npos) << again.error();
}

TEST(XdgAutostart, TheDesktopsOwnSwitchesTurnTheEntryOff) {
    test::TempDir dir;
    const std::string entry = dir.file("zelvo.desktop");
    linux_platform::XdgAutostart item(entry, "/z", "/i");
    const std::vector<std::pair<std::string, LoginItemStatus>> cases = {
        {"[Desktop Entry]\nExec=/z\n", LoginItemStatus::enabled},
        {"[Desktop Entry]\nExec=/z\nHidden=true\n", LoginItemStatus::notRegistered},
        {"[Desktop Entry]\nExec=/z\nHidden=false\n", LoginItemStatus::enabled},
        {"[Desktop Entry]\nExec=/z\nX-GNOME-Autostart-enabled=false\n", LoginItemStatus::notRegistered},
        {"[Desktop Entry]\nExec=/z\nX-GNOME-Autostart-enabled = False\n", LoginItemStatus::notRegistered},
        {"[Desktop Entry]\nExec=/z\n[Desktop Action x]\nHidden=true\n", LoginItemStatus::enabled},
    };
    for (const auto& [content, status] : cases) {
        test::writeFile(entry, content);
        EXPECT_EQ(item.status(), status) << content;
    }
    ASSERT_TRUE(item.registerItem());
    EXPECT_EQ(item.status(), LoginItemStatus::enabled) << "registering again switches it back on";
}

TEST(XdgAutostart, OnlyAnEntryThatStartsThisCopyIsEnabled) {
    test::TempDir dir;
    const std::string entry = dir.file("zelvo.desktop");
    const std::string mine = "/home/a b/Zelvo.app/bin/zelvo";
    linux_platform::XdgAutostart item(entry, mine, "/i");
    const std::vector<std::pair<std::string, LoginItemStatus>> cases = {
        {"Exec=" + linux_platform::desktopExecArgument(mine), LoginItemStatus::enabled},
        {"Exec=\"/home/a b/Zelvo.app/bin/zelvo\" --flag", LoginItemStatus::enabled},
        {"Exec=/home/a\\sb/Zelvo.app/bin/zelvo", LoginItemStatus::notRegistered},  // unquoted: "/home/a"
        {"Exec=\"/opt/Zelvo.app/bin/zelvo\"", LoginItemStatus::notRegistered},      // the user moved the bundle
        {"Exec=\"/home/a b/Zelvo.app/bin/zelvo", LoginItemStatus::notRegistered},    // broken quoting
        {"Exec=", LoginItemStatus::notRegistered},
        {"Name=Zelvo", LoginItemStatus::notRegistered},
    };
    for (const auto& [line, status] : cases) {
        test::writeFile(entry, "[Desktop Entry]\nType=Application\n" + line + "\n");
        EXPECT_EQ(item.status(), status) << line;
    }
    ASSERT_TRUE(item.registerItem());
    EXPECT_EQ(item.status(), LoginItemStatus::enabled) << "registering writes this copy's entry";
}

// A package's layout: the bundle under lib/zelvo, the command on the PATH a link into it.
TEST(XdgAutostart, APackagedCopysEntryStartsThePackagesCommandAndCountsAsThisCopys) {
    test::TempDir dir;
    const std::string bundlePath = dir.file("usr/lib/zelvo/Zelvo.app"), command = dir.file("usr/bin/zelvo");
    std::filesystem::create_directories(bundlePath + "/bin");
    std::filesystem::create_directories(dir.file("usr/bin"));
    test::writeFile(bundlePath + "/bin/zelvo", "the daemon");
    std::filesystem::create_symlink("../lib/zelvo/Zelvo.app/bin/zelvo", command);
    const auto bundleWith = [&](const nlohmann::json& info) {
        test::writeFile(bundlePath + "/Info.json", info.dump());
        return linux_platform::LinuxBundle(bundlePath);
    };
    const std::vector<std::pair<nlohmann::json, std::string>> cases = {
        {{{"packageManager", "dpkg"}, {"packageCommand", command}}, command},
        {{{"packageCommand", command}}, bundlePath + "/bin/zelvo"},  // not packaged
        {{{"packageManager", "dpkg"}}, bundlePath + "/bin/zelvo"},
        {{{"packageManager", "dpkg"}, {"packageCommand", "zelvo"}}, bundlePath + "/bin/zelvo"},  // the PATH's
    };
    for (const auto& [info, expected] : cases) {
        auto bundle = bundleWith(info);
        EXPECT_EQ(daemonCommand(bundle), expected) << info.dump();
    }

    auto bundle = bundleWith({{"packageManager", "dpkg"}, {"packageCommand", command}});
    const std::string entry = dir.file("autostart/zelvo.desktop");
    linux_platform::XdgAutostart item(entry, daemonCommand(bundle), bundlePath + "/share/zelvo/icons/AppIcon.svg");
    ASSERT_TRUE(item.registerItem());
    const std::string content = test::readFile(entry);
    EXPECT_NE(content.find("\nExec=\"" + command + "\"\n"), std::string::npos) << content;
    EXPECT_NE(content.find("\nTryExec=" + command + "\n"), std::string::npos) << content;
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    // The bundle's own path and the package's command are the same file.
    test::writeFile(entry, "[Desktop Entry]\nExec=" + linux_platform::desktopExecArgument(bundlePath + "/bin/zelvo") + "\n");
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
}

TEST(XdgAutostart, ExecArgumentsAreQuotedByTheDesktopEntryRules) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/opt/Zelvo.app/bin/zelvo", "\"/opt/Zelvo.app/bin/zelvo\""},
        {"/home/a b/Zelvo.app/bin/zelvo", "\"/home/a b/Zelvo.app/bin/zelvo\""},
        {"/x/$HOME/`id`/\"q\"", "\"/x/\\\\$HOME/\\\\`id\\\\`/\\\\\"q\\\\\"\""},
        {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
        {"/x/100%", "\"/x/100%%\""},
    };
    for (const auto& [argument, expected] : cases) {
        EXPECT_EQ(linux_platform::desktopExecArgument(argument), expected) << argument;
        EXPECT_EQ(linux_platform::desktopExecProgram(expected), argument) << "reads back what it wrote";
    }
}

}  // namespace
}  // namespace zelvo
