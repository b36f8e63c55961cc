// The per-user install (scripts/install-user.sh, as run.sh --install and --uninstall run
// it) in a home of the test's own: the installed copy running on the desktop, its desktop
// entry found the way the desktop finds it, a dictation through the linked zelvo-ctl, an
// install over a running one, and the home as it was after the uninstall; and the login
// item, which the install points at the installed copy only while it is switched on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "support/bundle.h"
#include "support/daemon_run.h"
#include "support/desktop.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/log_messages.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
constexpr double kTimeout = 30;
constexpr char kAppId[] = ZELVO_APP_ID;

std::string installScript() { return std::string(ZELVO_SOURCE_DIR) + "/scripts/install-user.sh"; }

// What the desktop's GIO finds under the app id: the entry's file, the program it runs
// and its whole command line, a line each.
constexpr char kLookUp[] = R"(
import sys, gi
gi.require_version('Gio', '2.0')
from gi.repository import Gio
app = Gio.DesktopAppInfo.new(sys.argv[1] + '.desktop')
if app is None:
    sys.exit('no desktop entry ' + sys.argv[1])
print(app.get_filename())
print(app.get_executable())
print(app.get_commandline())
)";

// The running daemon's PID from its PID file, and the program it runs.
pid_t daemonPid() {
    try {
        return std::stoi(readFile(kPidPath));
    } catch (...) {
        return -1;
    }
}
std::string executableOf(pid_t pid) {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}
bool gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)) || processState(pid) == 'Z'; }

// Whatever the test leaves running is stopped with it.
struct StopsTheDaemon {
    ~StopsTheDaemon() {
        const pid_t pid = daemonPid();
        if (pid > 0 && executableOf(pid).find("/zelvo") != std::string::npos) ::kill(pid, SIGTERM);
    }
};

// The home without the preferences and models, which an uninstall leaves.
std::map<std::string, std::string> homeApartFromPreferences(const std::string& home) {
    auto tree = fileTree(home);
    std::erase_if(tree, [](const auto& entry) { return entry.first.rfind(".config/zelvo", 0) == 0; });
    return tree;
}

TEST(UserInstall, InstallsRunsReplacesWhileRunningAndUninstallsCleanly) {
    StopsTheDaemon stop;
    HeadlessDesktop desktop(DesktopOptions{.windowManager = false, .trayHost = false, .soundServer = true});
    HttpServer web{notFound};
    std::error_code ignored;
    fs::remove_all(kRuntimeDir, ignored);
    const std::string home = desktop.home();
    installActiveModel(home, ZELVO_TEST_MODEL);  // the stand-in does not read it
    const auto before = homeApartFromPreferences(home);

    const std::string control = desktop.scratch("stand-in");
    fs::create_directories(control);
    writeFile(control + "/answer.txt", "Typed from the installed copy.\n");
    const std::string bundle = makeBundleCopy(desktop.scratch("bundle"), localAddresses(web.url()));
    fs::copy_file(ZELVO_STAND_IN_SERVER, bundle + "/bin/whisper-server", fs::copy_options::overwrite_existing);
    auto env = desktop.environment();
    env["ZELVO_STAND_IN_DIR"] = control;
    env["ZELVO_BUILD_DIR"] = ZELVO_BINARY_DIR;
    env["ZELVO_INSTALL_FROM"] = bundle;

    const std::string installed = home + "/.local/lib/zelvo/Zelvo.app";
    const std::string daemon = installed + "/bin/zelvo";
    const auto first = run({installScript(), "install"}, env, 60);
    ASSERT_TRUE(first.ok()) << first.out << first.err;
    EXPECT_NE(first.out.find("install: Zelvo is running (PID"), std::string::npos) << first.out;
    const pid_t firstPid = daemonPid();
    ASSERT_EQ(executableOf(firstPid), daemon);
    ASSERT_TRUE(waitUntilReady(firstPid, kTimeout)) << readFile(kLogPath);
    ASSERT_TRUE(waitUntil([] { return readFile("/tmp/zelvo/server.log").find("listening") != std::string::npos; },
                          kTimeout));
    for (const std::string name : {"zelvo", "zelvo-ctl"})
        EXPECT_EQ(fs::read_symlink(home + "/.local/bin/" + name, ignored), installed + "/bin/" + name);
    const std::string entry = home + "/.local/share/applications/" + kAppId + ".desktop";
    EXPECT_TRUE(fs::is_regular_file(home + "/.local/share/icons/hicolor/scalable/apps/" + kAppId + ".svg"));
    // Its first start registers the login item, for the installed copy, just after its ready line.
    EXPECT_TRUE(waitUntil([&] {
        return readFile(home + "/.config/autostart/zelvo.desktop").find("Exec=\"" + daemon + "\"") != std::string::npos;
    }, kTimeout)) << readFile(home + "/.config/autostart/zelvo.desktop");

    // The desktop entry: valid, found under the app id, and what it starts reaches the
    // running copy, which shows its Settings.
    const auto valid = run({"desktop-file-validate", entry});
    EXPECT_TRUE(valid.ok()) << valid.out << valid.err;
    const auto found = run({"/usr/bin/python3", "-c", kLookUp, kAppId}, env);
    ASSERT_TRUE(found.ok()) << found.out << found.err;
    EXPECT_EQ(found.out, entry + "\n" + daemon + "\n" + daemon + "\n");
    std::size_t mark = logMessages(kLogPath).size();
    const auto launched = run({daemon}, env);
    EXPECT_TRUE(launched.ok()) << launched.out << launched.err;
    EXPECT_NE(launched.out.find("Zelvo is already running (PID " + std::to_string(firstPid) + "): showing its Settings"),
              std::string::npos)
        << launched.out << launched.err;
    EXPECT_TRUE(waitForLogMessages(kLogPath, mark, {"Zelvo started again: showing Settings"}, kTimeout))
        << readFile(kLogPath);

    // A dictation through the linked zelvo-ctl.
    const std::string ctl = home + "/.local/bin/zelvo-ctl";
    mark = logMessages(kLogPath).size();
    ASSERT_TRUE(run({ctl, "start"}).ok());
    ASSERT_TRUE(waitForLogMessages(kLogPath, mark, {"Recording started"}, kTimeout)) << readFile(kLogPath);
    desktop.playIntoMicrophone(desktop.makeSpeech("Typed from the installed copy."));
    ASSERT_TRUE(run({ctl, "stop"}).ok());
    EXPECT_TRUE(waitForLogMessages(kLogPath, mark,
                                   {"Whisper response: 'Typed from the installed copy.'", "Copied to clipboard"},
                                   kTimeout))
        << readFile(kLogPath);

    // Installed again while it runs: the copy replaced in one step (nothing staged is left
    // beside it) and the daemon started again from the new one.
    writeFile(bundle + "/share/zelvo/second-install", "");
    const auto second = run({installScript(), "install"}, env, 60);
    ASSERT_TRUE(second.ok()) << second.out << second.err;
    EXPECT_NE(second.out.find("install: stopping the running Zelvo (PID " + std::to_string(firstPid) + ")"),
              std::string::npos)
        << second.out;
    EXPECT_TRUE(gone(firstPid));
    const pid_t secondPid = daemonPid();
    EXPECT_NE(secondPid, firstPid);
    EXPECT_EQ(executableOf(secondPid), daemon);
    EXPECT_TRUE(waitUntilReady(secondPid, kTimeout)) << readFile(kLogPath);
    EXPECT_TRUE(fs::exists(installed + "/share/zelvo/second-install"));
    EXPECT_EQ(entriesOf(home + "/.local/lib/zelvo"), (std::set<std::string>{"Zelvo.app", "installed-folders"}));

    const auto removed = run({installScript(), "uninstall"}, env, 60);
    ASSERT_TRUE(removed.ok()) << removed.out << removed.err;
    EXPECT_TRUE(gone(secondPid)) << "the installed copy still runs";
    const auto after = homeApartFromPreferences(home);
    for (const auto& [path, what] : after)
        if (!before.count(path)) ADD_FAILURE() << "left behind: " << path;
    for (const auto& [path, what] : before)
        if (!after.count(path)) ADD_FAILURE() << "removed: " << path;
    EXPECT_TRUE(after == before);
    EXPECT_TRUE(fs::exists(home + "/.config/zelvo/models/current.bin"));
}

// Without a display the install starts nothing, which leaves the login item to the install alone.
TEST(UserInstall, PointsASwitchedOnLoginItemAtTheInstalledCopyAndLeavesAnOffOneOff) {
    const std::string elsewhere = "/opt/Zelvo.app/bin/zelvo";
    const struct {
        std::string name;
        std::optional<std::string> entry;  // none: switched off in Settings, which removes it
        bool pointedHere;
    } cases[] = {
        {"on, for a copy elsewhere",
         "[Desktop Entry]\nType=Application\nExec=" + elsewhere + "\nX-GNOME-Autostart-enabled=true\n", true},
        {"switched off by Hidden", "[Desktop Entry]\nType=Application\nExec=" + elsewhere + "\nHidden=true\n", false},
        {"switched off by GNOME's key",
         "[Desktop Entry]\nType=Application\nExec=" + elsewhere + "\nX-GNOME-Autostart-enabled=false\n", false},
        {"switched off in Settings", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string home = dir.file("home"), item = home + "/.config/autostart/zelvo.desktop";
        fs::create_directories(home + "/.config/autostart");
        if (c.entry) writeFile(item, *c.entry);
        Environment env{{"HOME", home},        {"DISPLAY", std::nullopt},          {"WAYLAND_DISPLAY", std::nullopt},
                        {"XDG_DATA_HOME", home + "/data"}, {"XDG_CONFIG_HOME", std::nullopt},
                        {"ZELVO_BUILD_DIR", ZELVO_BINARY_DIR}};
        const auto installed = run({installScript(), "install"}, env, 60);
        ASSERT_TRUE(installed.ok()) << installed.out << installed.err;
        EXPECT_EQ(installed.out.find("install: Zelvo is running"), std::string::npos) << "started with no display";
        // XDG_DATA_HOME holds the entry and the icon.
        EXPECT_TRUE(fs::exists(home + "/data/applications/" + std::string(kAppId) + ".desktop"));
        EXPECT_TRUE(fs::exists(home + "/data/icons/hicolor/scalable/apps/" + std::string(kAppId) + ".svg"));
        const std::string daemon = home + "/.local/lib/zelvo/Zelvo.app/bin/zelvo";
        if (c.pointedHere) {
            const std::string text = readFile(item);
            EXPECT_NE(text.find("Exec=\"" + daemon + "\""), std::string::npos) << text;
            EXPECT_EQ(text.find(elsewhere), std::string::npos) << text;
        } else if (c.entry) {
            EXPECT_EQ(readFile(item), *c.entry);
        } else {
            EXPECT_FALSE(fs::exists(item));
        }
        // The uninstall takes a login item of the installed copy, and leaves another copy's.
        ASSERT_TRUE(run({installScript(), "uninstall"}, env, 60).ok());
        EXPECT_EQ(fs::exists(item), c.entry && !c.pointedHere);
        EXPECT_FALSE(fs::exists(home + "/.local"));
        EXPECT_FALSE(fs::exists(home + "/data"));
    }
}

}  // namespace
}  // namespace zelvo::test
