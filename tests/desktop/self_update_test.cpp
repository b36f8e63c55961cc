// The real daemon updating itself from a local releases folder: a signed 1.0.0 finds a
// signed 1.0.1, offers it in its tray menu, installs it and makes way for it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "support/bundle.h"
#include "support/daemon_run.h"
#include "support/desktop.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/log_messages.h"
#include "support/screen_text.h"
#include "support/temp_dir.h"
#include "support/tray_menu.h"
#include "support/wait.h"
#include "zip_writer.h"

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
constexpr double kTimeout = 30;
constexpr int kUp = 111, kReturn = 36;
// Words of "A new version of Zelvo is available!" that are read from the screen as they
// stand ("A new" is read as one word).
const std::vector<std::string> kOffer{"version", "Zelvo", "available"};

void release(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{ZELVO_RELEASE_TOOL};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto ran = run(argv);
    ASSERT_TRUE(ran.ok()) << ran.err;
}

std::map<std::string, std::string> infoOf(const std::string& web, const std::string& version) {
    auto info = localAddresses(web);
    info["CFBundleShortVersionString"] = version;
    return info;
}

// A daemon the test did not start, ended when the test ends however it ends.
struct Relaunched {
    pid_t pid = 0;
    ~Relaunched() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        const auto gone = [&] {
            const char state = processState(pid);
            return state == 0 || state == 'Z';
        };
        if (!waitUntil(gone, kTimeout)) ::kill(pid, SIGKILL);
    }
};

pid_t pidInFile() {
    try {
        return static_cast<pid_t>(std::stol(readFile(kPidPath)));
    } catch (...) {
        return 0;
    }
}

// Chooses the offered version in the tray menu, then "Install Update" in its offer.
void chooseInstallInTheTrayMenu(HeadlessDesktop& desktop) {
    // The row above Quit, read off the screen once the check's result has reached the menu.
    XInput input(desktop.display());
    std::string row;
    ASSERT_TRUE(waitUntil([&] {
        if (!openTrayMenu(input, kTimeout)) return false;
        input.tap(kUp);
        input.tap(kUp);
        XInput::Rect highlighted;
        waitUntil([&] { return (highlighted = input.findColour(kMenuArea, kMenuHighlight, 20)).height > 10; }, 10);
        row = lettersOf(readLine(desktop.environment(), highlighted));
        if (row == "UpdateAvailablev101") return true;
        input.tap(9);  // Escape, and look again
        return false;
    }, 3 * kTimeout)) << "the highlighted row reads \"" << row << "\"";  // a busy machine opens menus slowly
    desktop.screenshot(std::string(ZELVO_SCREENSHOT_DIR) + "/tray-menu-update-available.png");
    input.tap(kReturn);

    std::optional<ShownWindow> offer;
    ASSERT_TRUE(waitUntil([&] {
        offer = shownAlert(desktop.environment(), kOffer);
        return offer && activeWindow(desktop.environment()) == offer->id;
    }, kTimeout)) << "no offer in front";
    desktop.screenshot(std::string(ZELVO_SCREENSHOT_DIR) + "/update-offer.png");
    input.tap(kReturn);  // the default button, "Install Update"

}

// The releases folder's two files from the folder.
Handler servingReleases(const std::string& releases) {
    return [releases](const Request& request) {
        const auto path = request.target.substr(0, request.target.find('?'));
        for (const std::string name : {"version.txt", "Zelvo.zip"}) {
            if (path != "/releases/" + name) continue;
            Response response;
            response.bodyFile = releases + "/" + name;
            return response;
        }
        return notFound(request);
    };
}

bool withoutRuntimeDirectory() {
    std::error_code ignored;
    fs::remove_all(kRuntimeDir, ignored);
    return true;
}

// On a desktop of its own, a signed 1.0.0 installed in apps, and in the releases folder a
// signed 1.0.1, changed before it is signed.
struct Scene {
    void prepare(const std::function<void(const std::string& bundle)>& change = {}) {
        const std::string key = desktop.scratch("signing.key");
        release({"keygen", key});
        installed = makeBundleCopy(apps, infoOf(web.url(), "1.0.0"));
        release({"sign", key, installed});
        next = makeBundleCopy(desktop.scratch("next"), infoOf(web.url(), "1.0.1"));
        if (change) change(next);
        release({"sign", key, next});
        release({"pack", next, releases});
        // Announced before: the automatic check stays silent and the menu alone offers it.
        seedPreferences(desktop.home(), {{"zelvo-update-dismissed", "1.0.1"}});
    }

    const bool cleared = withoutRuntimeDirectory();
    HeadlessDesktop desktop;
    const std::string releases = desktop.scratch("releases");
    HttpServer web{servingReleases(releases)};
    const std::string apps = desktop.scratch("apps");
    std::string installed, next;
};

TEST(SelfUpdate, ASignedCopyOffersTheNewVersionInItsMenuInstallsItAndTheNewVersionStarts) {
    fs::create_directories(ZELVO_SCREENSHOT_DIR);
    Scene scene;
    ASSERT_NO_FATAL_FAILURE(scene.prepare());
    auto& desktop = scene.desktop;
    const std::string &apps = scene.apps, &installed = scene.installed;
    const auto newTree = fileTree(scene.next);
    // What an install left when its daemon was killed, which this start removes.
    const std::string leftover = apps + "/.Zelvo.app.update-Ab3dE9";
    fs::create_directories(leftover + "/Zelvo.app/bin");
    writeFile(leftover + "/Zelvo.app/bin/zelvo", "half a bundle");

    auto daemon = launchDaemon(installed, desktop.environment());
    ASSERT_TRUE(waitUntilReady(daemon->pid(), kTimeout)) << readFile(kLogPath);
    EXPECT_TRUE(waitForLogLine(kLogPath, "Removed the unfinished update ", kTimeout)) << readFile(kLogPath);
    EXPECT_FALSE(fs::exists(leftover));
    ASSERT_TRUE(waitForLogLine(kLogPath, "Update check: local=1.0.0 remote=1.0.1", kTimeout)) << readFile(kLogPath);

    chooseInstallInTheTrayMenu(desktop);

    const auto status = daemon->waitExit(kTimeout);
    ASSERT_TRUE(status) << readFile(kLogPath);
    EXPECT_TRUE(status->exitedWith(0)) << status->describe();
    EXPECT_EQ(daemon->standardError(), "");

    Relaunched relaunched;
    ASSERT_TRUE(waitUntil([&] {
        relaunched.pid = pidInFile();
        return relaunched.pid > 0 && relaunched.pid != daemon->pid() && waitUntilReady(relaunched.pid, 0);
    }, kTimeout)) << readFile(kLogPath);
    EXPECT_EQ(processState(daemon->pid()), 'Z') << "the old daemon was not waited for, and that held nothing up";
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(relaunched.pid) + "/exe"), installed + "/bin/zelvo");
    EXPECT_EQ(fileTree(installed), newTree) << "the bundle on disk is the new one";
    EXPECT_EQ(entriesOf(apps), std::set<std::string>{"Zelvo.app"}) << "no temporary folder left";
    ASSERT_TRUE(waitForLogLine(kLogPath, "Update check: local=1.0.1 remote=1.0.1", kTimeout))
        << "the new process runs the new version: " << readFile(kLogPath);
}

TEST(SelfUpdate, ASignedReleaseOfMoreThan10000EntriesIsRefusedAndTheInstalledCopyRunsOn) {
    Scene scene;
    ASSERT_NO_FATAL_FAILURE(scene.prepare([](const std::string& bundle) {
        fs::create_directories(bundle + "/share/many");
        for (int i = 0; i < 10'000; ++i) writeFile(bundle + "/share/many/" + std::to_string(i), "");
    }));
    auto& desktop = scene.desktop;
    const std::string &apps = scene.apps, &installed = scene.installed;
    const auto before = fileTree(installed);

    auto daemon = launchDaemon(installed, desktop.environment());
    ASSERT_TRUE(waitUntilReady(daemon->pid(), kTimeout)) << readFile(kLogPath);
    ASSERT_TRUE(waitForLogLine(kLogPath, "Update check: local=1.0.0 remote=1.0.1", kTimeout)) << readFile(kLogPath);
    chooseInstallInTheTrayMenu(desktop);

    ASSERT_TRUE(waitForLogLine(kLogPath, "Update failed: The downloaded update is damaged.", 3 * kTimeout))
        << readFile(kLogPath);
    EXPECT_TRUE(waitUntil([&] { return shownAlert(desktop.environment(), {"Update", "Failed"}).has_value(); }, kTimeout));
    EXPECT_EQ(fileTree(installed), before);
    EXPECT_EQ(entriesOf(apps), std::set<std::string>{"Zelvo.app"}) << "no temporary folder left";
    EXPECT_TRUE(daemon->running()) << "the installed copy runs on";
}

TEST(SelfUpdate, AGenuineReleaseRepackedWithItsBundleFolderWritableByAllIsRefusedInAnAlert) {
    Scene scene;
    ASSERT_NO_FATAL_FAILURE(scene.prepare());
    auto& desktop = scene.desktop;
    const std::string &apps = scene.apps, &installed = scene.installed;
    // The signed files as they were released, the bundle folder made 0777 before packing again.
    fs::permissions(scene.next, fs::perms::all);
    release::ZipWriter zip;
    const std::string repacked = scene.releases + "/Zelvo.zip.repacked";
    Outcome packed = zip.open(repacked);
    if (packed) packed = release::addTree(zip, scene.next, "Zelvo.app");
    if (packed) packed = zip.close();
    ASSERT_TRUE(packed) << packed.error();
    fs::rename(repacked, scene.releases + "/Zelvo.zip");
    const auto before = fileTree(installed);

    auto daemon = launchDaemon(installed, desktop.environment());
    ASSERT_TRUE(waitUntilReady(daemon->pid(), kTimeout)) << readFile(kLogPath);
    ASSERT_TRUE(waitForLogLine(kLogPath, "Update check: local=1.0.0 remote=1.0.1", kTimeout)) << readFile(kLogPath);
    ASSERT_NO_FATAL_FAILURE(chooseInstallInTheTrayMenu(desktop));
    const std::string refusal =
        "The downloaded update would let other users of this computer change Zelvo, so it wasn't installed.";
    ASSERT_TRUE(waitForLogLine(kLogPath, "Update failed: " + refusal, kTimeout)) << readFile(kLogPath);
    std::optional<ShownWindow> alert;
    ASSERT_TRUE(waitUntil([&] { return (alert = shownAlert(desktop.environment(), {"Update", "Failed"})).has_value(); },
                          kTimeout))
        << "no alert";
    desktop.screenshot(std::string(ZELVO_SCREENSHOT_DIR) + "/update-refused-writable.png");
    std::string shown;
    for (const auto& word : readWords(desktop.environment(), alert->area)) shown += word.text;
    EXPECT_NE(lettersOf(shown).find("wouldletotherusersofthiscomputerchangeZelvo"), std::string::npos) << shown;

    EXPECT_EQ(fileTree(installed), before) << "the installed bundle as it was";
    EXPECT_EQ(entriesOf(apps), std::set<std::string>{"Zelvo.app"}) << "no temporary folder left";
    EXPECT_TRUE(daemon->running()) << "the daemon runs on";
    daemon->signal(SIGTERM);
    const auto status = daemon->waitExit(kTimeout);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exitedWith(0)) << status->describe();
}

}  // namespace
}  // namespace zelvo::test
