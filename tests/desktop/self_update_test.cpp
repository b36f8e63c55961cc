// The real daemon updating itself from a local releases folder: a signed 1.0.0 finds a
// signed 1.0.1, offers it in its tray menu, installs it and makes way for it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "support/bundle.h"
#include "support/daemon_run.h"
#include "support/desktop.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/log_messages.h"
#include "support/screen_text.h"
#include "support/tray_menu.h"
#include "support/wait.h"
#include "zip_writer.h"

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
constexpr double kTimeout = 30;
constexpr int kUp = 111, kReturn = 36;
const std::string kOffer = "A new version of Zelvo is available!";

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

// A signed 1.0.0 in a folder of its own, and a releases folder on a local server.
class SelfUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ignored;
        fs::remove_all(kRuntimeDir, ignored);
        fs::create_directories(ZELVO_SCREENSHOT_DIR);
        release({"keygen", key});
        installed = makeBundleCopy(apps, infoOf(web.url(), "1.0.0"));
        release({"sign", key, installed});
        // Announced before: the automatic check stays silent and the menu alone offers it.
        seedPreferences(desktop.home(), {{"zelvo-update-dismissed", "1.0.1"}});
    }

    // A signed 1.0.1 packed into the releases folder; returns the bundle it was packed from.
    std::string publishNext() {
        const std::string next = makeBundleCopy(desktop.scratch("next"), infoOf(web.url(), "1.0.1"));
        release({"sign", key, next});
        release({"pack", next, releases});
        return next;
    }

    // Starts the daemon, takes the offer from its tray menu and installs it.
    std::unique_ptr<Process> launchAndInstallFromTheMenu() {
        auto daemon = launchDaemon(installed, desktop.environment());
        EXPECT_TRUE(waitUntilReady(daemon->pid(), kTimeout)) << readFile(kLogPath);
        EXPECT_TRUE(waitForLogLine(kLogPath, "Update check: local=1.0.0 remote=1.0.1", kTimeout))
            << readFile(kLogPath);

        // The row above Quit, read off the screen once the check's result has reached the menu.
        std::string row;
        EXPECT_TRUE(waitUntil([&] {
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
        EXPECT_TRUE(waitUntil([&] {
            offer = shownWindow(desktop.environment(), kOffer);
            return offer && activeWindow(desktop.environment()) == offer->id;
        }, kTimeout)) << "no offer in front";
        desktop.screenshot(std::string(ZELVO_SCREENSHOT_DIR) + "/update-offer.png");
        input.tap(kReturn);  // the default button, "Install Update"
        return daemon;
    }

    HeadlessDesktop desktop;
    const std::string releases = desktop.scratch("releases");
    HttpServer web{[releases = releases](const Request& request) {
        const auto path = request.target.substr(0, request.target.find('?'));
        for (const std::string name : {"version.txt", "Zelvo.zip"}) {
            if (path != "/releases/" + name) continue;
            Response response;
            response.bodyFile = releases + "/" + name;
            return response;
        }
        return notFound(request);
    }};
    const std::string key = desktop.scratch("signing.key");
    const std::string apps = desktop.scratch("apps");
    std::string installed;
    XInput input{desktop.display()};
};

TEST_F(SelfUpdate, ASignedCopyOffersTheNewVersionInItsMenuInstallsItAndTheNewVersionStarts) {
    const auto newTree = fileTree(publishNext());
    auto daemon = launchAndInstallFromTheMenu();
    if (HasFailure()) return;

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

TEST_F(SelfUpdate, AGenuineReleaseRepackedWithItsBundleFolderWritableByAllIsRefusedInAnAlert) {
    // The signed files as they were released, the bundle folder made 0777 before packing again.
    const std::string next = publishNext();
    fs::permissions(next, fs::perms::all);
    release::ZipWriter zip;
    const std::string repacked = releases + "/Zelvo.zip.repacked";
    Outcome packed = zip.open(repacked);
    if (packed) packed = release::addTree(zip, next, "Zelvo.app");
    if (packed) packed = zip.close();
    ASSERT_TRUE(packed) << packed.error();
    fs::rename(repacked, releases + "/Zelvo.zip");
    const auto before = fileTree(installed);

    auto daemon = launchAndInstallFromTheMenu();
    if (HasFailure()) return;
    const std::string refusal =
        "The downloaded update would let other users of this computer change Zelvo, so it wasn't installed.";
    ASSERT_TRUE(waitForLogLine(kLogPath, "Update failed: " + refusal, kTimeout)) << readFile(kLogPath);
    std::optional<ShownWindow> alert;
    ASSERT_TRUE(waitUntil([&] { return (alert = shownWindow(desktop.environment(), "Update Failed")).has_value(); },
                          kTimeout))
        << "no alert";
    desktop.screenshot(std::string(ZELVO_SCREENSHOT_DIR) + "/update-refused-writable.png");
    std::string shown;
    for (const auto& word : readWords(desktop.environment(), alert->area)) shown += word.text;
    EXPECT_NE(lettersOf(shown).find("wouldletotherusersofthiscomputerchangeZelvo"), std::string::npos) << shown;

    EXPECT_EQ(fileTree(installed), before) << "the installed bundle as it was";
    EXPECT_EQ(entriesOf(apps), std::set<std::string>{"Zelvo.app"}) << "no temporary folder left";
    const char state = processState(daemon->pid());
    EXPECT_TRUE(state != 0 && state != 'Z') << "the daemon runs on";
    daemon->signal(SIGTERM);
    const auto status = daemon->waitExit(kTimeout);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exitedWith(0)) << status->describe();
}

}  // namespace
}  // namespace zelvo::test
