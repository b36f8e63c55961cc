// The real daemon on a Wayland desktop (headless sway): its start, its tray item and
// menu on the session bus, the Settings window, and push-to-talk through sway's own key
// bindings running zelvo-ctl.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/bundle.h"
#include "support/daemon_run.h"
#include "support/desktop_script.h"
#include "support/http_server.h"
#include "support/log_messages.h"
#include "support/picture.h"
#include "support/stand_in_kglobalaccel/stand_in.h"
#include "support/stand_in_portal/private_bus.h"
#include "support/status_notifier.h"
#include "support/wait.h"
#include "support/wayland_desktop.h"

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
constexpr double kTimeout = 30;

// sway runs a binding's command as its own user, and zelvo-ctl signals only a daemon of
// the user who runs it: the binding writes its word into a FIFO, and this relay, of the
// test's user, runs the real zelvo-ctl with it at once.
class CtlRelay {
public:
    CtlRelay(std::string fifo, std::string ctl) : fifo_(std::move(fifo)), ctl_(std::move(ctl)) {
        if (::mkfifo(fifo_.c_str(), 0666) != 0) throw std::runtime_error("cannot create " + fifo_);
        ::chmod(fifo_.c_str(), 0666);
        // Read and write: no writer's close ever reads as the end.
        fd_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("cannot open " + fifo_);
        thread_ = std::thread([this] { relay(); });
    }
    ~CtlRelay() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    // The binding's command that hands this word to zelvo-ctl.
    std::string command(const std::string& word) const { return "echo " + word + " >" + fifo_; }
    // What each zelvo-ctl run printed, and whether it succeeded, in order.
    std::vector<std::string> runs() {
        std::lock_guard lock(mutex_);
        return runs_;
    }

private:
    void relay() {
        std::string pending;
        while (!stop_) {
            pollfd readable{fd_, POLLIN, 0};
            if (::poll(&readable, 1, 50) <= 0) continue;
            char buffer[256];
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) continue;
            pending.append(buffer, static_cast<std::size_t>(got));
            for (auto eol = pending.find('\n'); eol != std::string::npos; eol = pending.find('\n')) {
                const std::string word = pending.substr(0, eol);
                pending.erase(0, eol + 1);
                const auto ran = run({ctl_, word});
                std::lock_guard lock(mutex_);
                runs_.push_back(word + (ran.ok() ? ": ok" : ": failed") + ran.out + ran.err);
            }
        }
    }

    const std::string fifo_, ctl_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> runs_;
    std::thread thread_;
};

struct Area {
    int x = 0, y = 0, width = 0, height = 0;
    std::string geometry() const {
        return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
    }
};
constexpr Area kBar{0, 0, 1280, 30};  // waybar, the tray at its right end
constexpr std::uint32_t kTrayBadge = 0x1f5c52;  // the icon's fill
constexpr std::uint32_t kRecordingBadge = 0xc62828;  // its fill while the microphone is live
constexpr std::uint32_t kWorkingBadge = 0xa85a00;    // its fill while the recording is transcribed

class WaylandDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ignored;
        fs::remove_all(kRuntimeDir, ignored);
        fs::create_directories(ZELVO_SCREENSHOT_DIR);
    }

    // The daemon with the stand-in recognition server answering the text, and a model,
    // so that the Settings window does not open by itself.
    void start(const std::string& answer = "", const Environment& extra = {}) {
        installActiveModel(desktop.home(), ZELVO_TEST_MODEL);  // the stand-in does not read it
        const std::string control = desktop.scratch("stand-in");
        fs::create_directories(control);
        if (!answer.empty()) writeFile(control + "/answer.txt", answer + "\n");
        fs::copy_file(ZELVO_STAND_IN_SERVER, bundle + "/bin/whisper-server", fs::copy_options::overwrite_existing);
        auto env = desktop.environment();
        env["ZELVO_STAND_IN_DIR"] = control;
        for (const auto& [name, value] : extra) env[name] = value;
        daemon = launchDaemon(bundle, env);
        ASSERT_TRUE(waitUntilReady(daemon->pid(), kTimeout)) << readFile(kLogPath) << daemon->standardError();
        ASSERT_TRUE(waitUntil([] { return readFile("/tmp/zelvo/server.log").find("listening") != std::string::npos; },
                              kTimeout));
    }

    TrayItem trayItem() {
        std::optional<TrayItem> item;
        EXPECT_TRUE(waitUntil([&] { return (item = registeredItem(desktop.environment(), daemon->pid())).has_value(); },
                              kTimeout))
            << "the daemon's item never registered with the StatusNotifierWatcher";
        return item.value_or(TrayItem{});
    }

    // The window with the title in sway's tree; none while there is no such window.
    std::optional<nlohmann::json> window(const std::string& title) {
        const auto tree = run({"swaymsg", "-t", "get_tree"}, desktop.environment());
        if (!tree.ok()) return std::nullopt;
        std::optional<nlohmann::json> found;
        const std::function<void(const nlohmann::json&)> visit = [&](const nlohmann::json& node) {
            if (node.value("name", nlohmann::json()).is_string() && node["name"] == title && node.contains("rect"))
                found = node;
            for (const char* children : {"nodes", "floating_nodes"})
                if (node.contains(children))
                    for (const auto& child : node[children]) visit(child);
        };
        visit(nlohmann::json::parse(tree.out));
        return found;
    }
    std::optional<Area> windowArea(const std::string& title) {
        const auto found = window(title);
        if (!found) return std::nullopt;
        const auto& r = (*found)["rect"];
        return Area{r["x"], r["y"], r["width"], r["height"]};
    }
    bool focused(const std::string& title) {
        const auto found = window(title);
        return found && found->value("focused", false);
    }

    // The clipboard's contents of the type, as another application reads them.
    std::optional<std::string> clipboard(const std::string& type) {
        const auto pasted = run({"wl-paste", "--no-newline", "--type", type}, desktop.environment());
        if (!pasted.ok()) return std::nullopt;
        return pasted.out;
    }

    // A screenshot of the whole output, kept under the name, and its area cut out.
    std::string screenshot(const std::string& name, const Area& area) {
        const std::string whole = std::string(ZELVO_SCREENSHOT_DIR) + "/" + name + ".png", cut = desktop.scratch("cut.png");
        desktop.screenshot(whole);
        const auto cropped = run({"convert", whole, "-crop", area.geometry(), "+repage", cut});
        if (!cropped.ok()) throw std::runtime_error("convert failed: " + cropped.err);
        return cut;
    }

    // The words of the image, read as small grey text is read best: enlarged, in grey levels.
    std::string words(const std::string& png) {
        const std::string enlarged = desktop.scratch("enlarged.png");
        const auto converted = run({"convert", png, "-colorspace", "Gray", "-scale", "400%", "-level", "0%,80%", enlarged});
        if (!converted.ok()) throw std::runtime_error("convert failed: " + converted.err);
        return run({"tesseract", enlarged, "-", "--psm", "11"}, desktop.environment(), 60).out;
    }

    // How many pixels of the image have the colour.
    std::size_t pixelsOf(const std::string& png, std::uint32_t rgb) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "#%06X", rgb);
        const auto listed = run({"convert", png, "txt:-"}, {}, 60);
        std::size_t count = 0;
        for (auto at = listed.out.find(hex); at != std::string::npos; at = listed.out.find(hex, at + 1)) ++count;
        return count;
    }

    void stopDaemon() {
        daemon->signal(SIGTERM);
        ASSERT_TRUE(daemon->waitExit(kTimeout));
        EXPECT_EQ(logMessages(kLogPath).back(), "Daemon shutting down");
        EXPECT_EQ(daemon->standardError(), "");
    }

    WaylandDesktop desktop;
    HttpServer web{notFound};
    std::string bundle = makeBundleCopy(desktop.scratch("bundle"), localAddresses(web.url()));
    std::unique_ptr<Process> daemon;
};

TEST_F(WaylandDaemon, StartsQuietlyWithItsTrayItemRegisteredAndItsMenuExported) {
    start();
    const auto messages = logMessages(kLogPath);
    EXPECT_EQ(messages.front(), startLine(daemon->pid()));
    EXPECT_EQ(countMessages(messages, "Daemon ready \u2014 hotkey: "), 1u) << readFile(kLogPath);

    const auto item = trayItem();
    ASSERT_FALSE(item.service.empty());
    std::vector<ExportedRow> menu;
    ASSERT_TRUE(waitUntil([&] { return findExportedRow(menu = exportedMenu(desktop.environment(), item), "Quit"); },
                          kTimeout))
        << "no menu with a Quit row is exported";
    std::vector<std::string> labels;
    for (const auto& row : menu) labels.push_back(row.label);
    ASSERT_GE(labels.size(), 7u) << testing::PrintToString(labels);
    EXPECT_EQ(labels.front(), "Language: Auto");
    // Between them, the access row, whose title depends on the session's keyboard access.
    EXPECT_EQ(std::vector<std::string>(labels.end() - 6, labels.end()),
              (std::vector<std::string>{"-", "Settings\u2026", "-", "About Zelvo", "Check for Updates\u2026", "Quit"}));
    std::vector<std::string> languages;
    for (const auto& row : menu.front().children) languages.push_back(row.label);
    ASSERT_GE(languages.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(languages.begin(), languages.begin() + 3),
              (std::vector<std::string>{"Auto", "-", "English"}));

    // The host shows it.
    std::size_t badge = 0;
    EXPECT_TRUE(waitUntil([&] { return (badge = pixelsOf(screenshot("wayland-tray", kBar), kTrayBadge)) >= 50; },
                          kTimeout))
        << "the bar shows " << badge << " pixels of the icon's fill";
    EXPECT_TRUE(daemon->running());
    stopDaemon();
}

// No GlobalShortcuts portal on the bus: the menu leads to setting up a compositor binding.
TEST_F(WaylandDaemon, WithoutAPortalTheAccessRowLeadsToTheBindingNotice) {
    start();
    const auto item = trayItem();
    const ExportedRow* access = nullptr;
    std::vector<ExportedRow> menu;
    ASSERT_TRUE(waitUntil([&] { return (access = findExportedRow(menu = exportedMenu(desktop.environment(), item),
                                                                 "Set Up the Hotkey\u2026")) != nullptr; },
                          kTimeout))
        << "no access row titled for Wayland";
    EXPECT_EQ(findExportedRow(menu, "Grant Accessibility Access\u2026"), nullptr);
    ASSERT_TRUE(clickRow(desktop.environment(), item, access->id));
    std::optional<Area> area;
    ASSERT_TRUE(waitUntil([&] { return (area = windowArea("Zelvo")).has_value(); }, kTimeout))
        << "no notice in sway's tree";
    std::string shown;
    EXPECT_TRUE(waitUntil(
        [&] {
            shown = words(screenshot("wayland-hotkey-notice", *area));
            return shown.find("Hotkey") != std::string::npos && shown.find("zelvo-ctl") != std::string::npos;
        },
        kTimeout))
        << "the notice shows:\n" << shown;
    stopDaemon();
}

// The desktop's GlobalShortcuts portal (the project's stand-in) holds the shortcut: the
// daemon binds it and records exactly while the portal reports it held. The portal's
// RemoteDesktop goes unasked: sway's virtual keyboard pastes.
TEST_F(WaylandDaemon, ThePortalsShortcutRecordsWhileHeldAndTranscribesOnRelease) {
    StandInPortal portal(desktop.environment().at("DBUS_SESSION_BUS_ADDRESS").value(), desktop.scratch("portal.record"),
                         StandInPortal::Offers{2, 1, 7});
    start("Dictated through the portal.");
    ASSERT_FALSE(portal.waitForAsked("bind push-to-talk", kTimeout).empty())
        << testing::PrintToString(portal.asked()) << readFile(kLogPath);
    ASSERT_TRUE(waitForLogMessages(kLogPath, 0, {"Event tap active, push-to-talk key code: 61"}, kTimeout))
        << readFile(kLogPath);
    const auto item = trayItem();
    std::vector<ExportedRow> menu;
    ASSERT_TRUE(waitUntil([&] { return findExportedRow(menu = exportedMenu(desktop.environment(), item), "Quit"); },
                          kTimeout));
    EXPECT_EQ(findExportedRow(menu, "Set Up the Hotkey\u2026"), nullptr) << "the portal grants the hotkey";

    const std::string speech = makeSpeechFile("Dictated through the portal.", desktop.scratch("speech"));
    const std::size_t before = logMessages(kLogPath).size();
    portal.press();
    ASSERT_TRUE(waitForLogMessages(kLogPath, before, {"Recording started"}, kTimeout)) << readFile(kLogPath);
    playIntoVirtualMicrophone(speech, desktop.environment());
    EXPECT_EQ(countMessages(logMessages(kLogPath), "Whisper response"), 0u) << "nothing stops while it is held";
    portal.release();
    EXPECT_TRUE(waitForLogMessages(kLogPath, before, {"Whisper response: 'Dictated through the portal.'"}, kTimeout))
        << readFile(kLogPath);
    stopDaemon();
    for (const auto& asked : portal.asked()) EXPECT_NE(asked.rfind("rd-", 0), 0u) << asked;
}

// KDE's portal binds nothing for Zelvo, so where KDE's own shortcut service runs it is
// taken, even beside a portal that offers GlobalShortcuts.
TEST_F(WaylandDaemon, KdesShortcutServiceIsPreferredToThePortalAndRecordsWhileHeld) {
    const std::string bus = desktop.environment().at("DBUS_SESSION_BUS_ADDRESS").value();
    StandInPortal portal(bus, desktop.scratch("portal.record"));
    StandInKGlobalAccel kde(bus, desktop.scratch("kglobalaccel.record"));
    start("Dictated through the KDE shortcut.");
    ASSERT_FALSE(kde.waitForAsked("component zelvo", kTimeout).empty())
        << testing::PrintToString(kde.asked()) << readFile(kLogPath);
    ASSERT_TRUE(waitForLogMessages(kLogPath, 0,
                                   {"Event tap active, push-to-talk key code: 61",
                                    "Push-to-talk shortcut registered with KDE, no key set yet"},
                                   kTimeout))
        << readFile(kLogPath);

    const std::string speech = makeSpeechFile("Dictated through the KDE shortcut.", desktop.scratch("speech"));
    const std::size_t before = logMessages(kLogPath).size();
    kde.press();
    ASSERT_TRUE(waitForLogMessages(kLogPath, before, {"Recording started"}, kTimeout)) << readFile(kLogPath);
    playIntoVirtualMicrophone(speech, desktop.environment());
    kde.release();
    EXPECT_TRUE(
        waitForLogMessages(kLogPath, before, {"Whisper response: 'Dictated through the KDE shortcut.'"}, kTimeout))
        << readFile(kLogPath);
    for (const auto& line : portal.asked()) EXPECT_NE(line.rfind("bind ", 0), 0u) << "the portal bound " << line;
    stopDaemon();
}

TEST_F(WaylandDaemon, SettingsOpensFromTheExportedMenuAndIsOnScreen) {
    static constexpr std::array<const char*, 4> kRows{"Hotkey", "Language", "Model", "Startup"};
    start();
    const auto item = trayItem();
    const ExportedRow* settings = nullptr;
    std::vector<ExportedRow> menu;
    ASSERT_TRUE(waitUntil([&] { return (settings = findExportedRow(menu = exportedMenu(desktop.environment(), item),
                                                                   "Settings\u2026")) != nullptr; },
                          kTimeout));
    EXPECT_FALSE(windowArea("Settings")) << "a model is active: no window opens by itself";
    ASSERT_TRUE(clickRow(desktop.environment(), item, settings->id));
    std::optional<Area> area;
    ASSERT_TRUE(waitUntil([&] { return (area = windowArea("Settings")).has_value(); }, kTimeout))
        << "no Settings window in sway's tree";

    std::string shown;
    EXPECT_TRUE(waitUntil(
        [&] {
            shown = words(screenshot("wayland-settings", *area));
            return std::all_of(kRows.begin(), kRows.end(),
                               [&](const char* row) { return shown.find(row) != std::string::npos; });
        },
        kTimeout))
        << "the window shows:\n" << shown;
    stopDaemon();
}

// At twice the scale, the window with its "Set Up the Hotkey…" row: the orange warning sign
// beside it drawn at that density, as large as its 16 points make it.
TEST_F(WaylandDaemon, AtTwiceTheScaleTheSettingsWarningSignIsDrawnSharp) {
    start("", {{"QT_SCALE_FACTOR", "2"}});
    const auto item = trayItem();
    const ExportedRow* settings = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (settings = findExportedRow(exportedMenu(desktop.environment(), item),
                                                                   "Settings\u2026")) != nullptr; },
                          kTimeout));
    ASSERT_TRUE(clickRow(desktop.environment(), item, settings->id));
    std::optional<Area> area;
    ASSERT_TRUE(waitUntil([&] { return (area = windowArea("Settings")).has_value(); }, kTimeout));
    std::string shown;
    PictureArea sign;
    Picture picture;
    EXPECT_TRUE(waitUntil([&] {
        const std::string cut = screenshot("wayland-settings-2x", *area);
        picture = readPicture(cut);
        sign = colourBox(picture, 0xff9500, 24);
        return (shown = words(cut)).find("Set Up") != std::string::npos && sign.width > 0;
    }, kTimeout)) << "the window shows:\n" << shown;
    EXPECT_GE(sign.width, 24) << "the sign is " << sign.width << " pixels wide";
    EXPECT_LE(sign.width, 34) << "the sign is " << sign.width << " pixels wide";
    EXPECT_FALSE(doubledBitmap(picture, sign)) << "the sign is an enlarged bitmap";
    stopDaemon();
}

// Into a native Wayland application: a GTK entry (Control+V), or foot (Control+Shift+V),
// whose program writes down what reaches it: Control+V would come as the byte 0x16.
class WaylandDictation : public WaylandDaemon, public ::testing::WithParamInterface<bool> {};

TEST_P(WaylandDictation, ASwayBindingRecordsWhileItsKeyIsHeldAndPastesOnRelease) {
    const bool terminal = GetParam();
    const std::string transcript = "Dictated on Wayland.";
    start(transcript);
    CtlRelay relay(desktop.shared("ctl"), bundle + "/bin/zelvo-ctl");
    desktop.bind("--no-repeat F9", relay.command("start"));
    desktop.bind("--release F9", relay.command("stop"));
    const std::string speech = makeSpeechFile(transcript, desktop.scratch("speech"));

    // The user's own clipboard, a few MB of binary, which a dictation must leave as it was.
    const std::string type = "application/octet-stream", own = randomBytes(3 * 1024 * 1024 + 17);
    writeFile(desktop.scratch("own"), own);
    Process copy({"sh", "-c", "exec wl-copy --foreground --type " + type + " <" + desktop.scratch("own")},
                 SpawnOptions{desktop.environment()});
    ASSERT_TRUE(waitUntil([&] { return clipboard(type) == own; }, kTimeout)) << "the clipboard never held it";
    // The window pasted into, with the keyboard focus.
    const std::string title = terminal ? "zelvo-terminal" : "zelvo-entry", received = desktop.scratch("received");
    Environment env = desktop.environment();
    env["GDK_BACKEND"] = "wayland";
    Process target(terminal ? std::vector<std::string>{"foot", "--title=" + title, "sh", "-c",
                                                       "stty -icanon -echo && exec cat > " + received}
                            : std::vector<std::string>{"zenity", "--entry", "--title=" + title},
                   SpawnOptions{env});
    ASSERT_TRUE(waitUntil([&] { return focused(title); }, kTimeout)) << title << " never had the focus";
    if (terminal) {
        ASSERT_TRUE(waitUntil([&] { return ::access(received.c_str(), F_OK) == 0; }, kTimeout))
            << "the terminal's program never started";
    }
    const std::size_t before = logMessages(kLogPath).size();
    // wtype's virtual keyboard lets go of its keys when it ends, so one wtype holds F9
    // until its standard input ends. The first key after wtype hands over its keymap can
    // be lost: a harmless one goes first.
    int holding[2];
    ASSERT_EQ(::pipe2(holding, O_CLOEXEC), 0);
    Process wtype({"sh", "-c", "exec wtype -k Shift_L -P F9 - -p F9 <&3"},
                  SpawnOptions{desktop.environment(), "", "", {holding[0]}});
    ::close(holding[0]);
    ASSERT_TRUE(waitForLogMessages(kLogPath, before, {"Received SIGUSR1 \u2192 start recording", "Recording started"},
                                   kTimeout))
        << readFile(kLogPath) << testing::PrintToString(relay.runs());
    EXPECT_EQ(countMessages(logMessages(kLogPath), "Received SIGUSR2"), 0u) << "nothing stops while the key is held";
    playIntoVirtualMicrophone(speech, desktop.environment());
    EXPECT_TRUE(wtype.running());
    ::close(holding[1]);
    const auto released = wtype.waitExit(kTimeout);
    ASSERT_TRUE(released && released->exitedWith(0)) << wtype.standardError();
    EXPECT_TRUE(waitForLogMessages(kLogPath, before,
                                   {"Received SIGUSR2 \u2192 stop + transcribe", "Whisper response: '" + transcript + "'",
                                    "Copied to clipboard", "Pasted via virtual keyboard", "Clipboard restored"},
                                   kTimeout))
        << readFile(kLogPath) << testing::PrintToString(relay.runs());
    // The relay notes a run once zelvo-ctl has ended, which may be after the daemon's log line.
    waitUntil([&] { return relay.runs().size() >= 2; }, kTimeout);
    EXPECT_EQ(relay.runs(), (std::vector<std::string>{"start: ok", "stop: ok"}));
    EXPECT_TRUE(focused(title)) << "the window kept the focus";
    if (terminal) {
        EXPECT_TRUE(waitUntil([&] { return readFile(received).size() >= transcript.size(); }, kTimeout));
        EXPECT_EQ(readFile(received), transcript);
    } else {
        std::string shown;
        EXPECT_TRUE(waitUntil(
            [&] {
                const std::string shot = std::string(ZELVO_SCREENSHOT_DIR) + "/wayland-dictation.png";
                desktop.screenshot(shot);
                shown = run({"tesseract", shot, "-"}, desktop.environment(), 60).out;
                // The text cursor stands right after the final full stop, which the reading of
                // the screenshot may take for a bracket with it: the words are what count.
                return shown.find(transcript.substr(0, transcript.size() - 1)) != std::string::npos;
            },
            kTimeout))
            << "the entry shows:\n" << shown;
    }
    const auto after = clipboard(type);
    ASSERT_TRUE(after) << "the clipboard lost its type";
    EXPECT_EQ(after->size(), own.size());
    EXPECT_TRUE(*after == own) << "the clipboard came back changed";
    stopDaemon();
}

INSTANTIATE_TEST_SUITE_P(IntoAnEntryAndATerminal, WaylandDictation, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Foot" : "GtkEntry"; });

// With every core busy the terminal may ask for the clipboard long after the keystroke:
// each paste must still find its own transcript there, not the user's contents put back.
TEST_F(WaylandDaemon, TenDictationsInARowUnderLoadEachArriveInTheTerminal) {
    start();
    const std::string control = desktop.scratch("stand-in");
    const std::string type = "text/x-users-own", own = "what the user had copied";
    writeFile(desktop.scratch("own"), own);
    Process copy({"sh", "-c", "exec wl-copy --foreground --type " + type + " <" + desktop.scratch("own")},
                 SpawnOptions{desktop.environment()});
    ASSERT_TRUE(waitUntil([&] { return clipboard(type) == own; }, kTimeout)) << "the clipboard never held it";
    const std::string title = "zelvo-terminal", received = desktop.scratch("received");
    // At a low priority, as an application the busy cores leave behind (with the fixed delay
    // the restore once had, this lost a dictation in two runs).
    Process target({"nice", "-n", "10", "foot", "--title=" + title, "sh", "-c",
                    "stty -icanon -echo && exec cat > " + received},
                   SpawnOptions{desktop.environment()});
    ASSERT_TRUE(waitUntil([&] { return focused(title) && ::access(received.c_str(), F_OK) == 0; }, kTimeout))
        << title << " never had the focus";
    const std::string speech = makeSpeechFile("Ten in a row.", desktop.scratch("speech"));

    std::vector<std::unique_ptr<Process>> load;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
        load.push_back(std::make_unique<Process>(std::vector<std::string>{"sh", "-c", "while :; do :; done"}));
    std::string expected;
    for (int i = 1; i <= 10; ++i) {
        SCOPED_TRACE("dictation " + std::to_string(i));
        const std::string transcript = "Dictation " + std::to_string(i) + " of ten.";
        writeFile(control + "/answer.txt", transcript + "\n");
        expected += transcript;
        const std::size_t before = logMessages(kLogPath).size();
        daemon->signal(SIGUSR1);
        ASSERT_TRUE(waitForLogMessages(kLogPath, before, {"Recording started"}, kTimeout)) << readFile(kLogPath);
        playIntoVirtualMicrophone(speech, desktop.environment());
        daemon->signal(SIGUSR2);
        ASSERT_TRUE(waitForLogMessages(kLogPath, before,
                                       {"Whisper response: '" + transcript + "'", "Copied to clipboard",
                                        "Pasted via virtual keyboard", "Clipboard restored"},
                                       kTimeout))
            << readFile(kLogPath);
    }
    load.clear();
    EXPECT_TRUE(waitUntil([&] { return readFile(received).size() >= expected.size(); }, kTimeout));
    EXPECT_EQ(readFile(received), expected);
    EXPECT_EQ(clipboard(type), own);
    stopDaemon();
}

// The icon waybar reads over D-Bus shows the dictation: red while recording, amber while
// the stand-in holds its answer, at rest after the paste and after a failed request.
TEST_F(WaylandDaemon, TheTrayIconShowsTheRecordingAndTheTranscriptionAndIsBackAtRestAfterAFailure) {
    start("Held words.");
    const std::string control = desktop.scratch("stand-in");
    trayItem();
    // Only this fill among the three, seen in a screenshot of the bar under the name.
    const auto showsOnly = [&](std::uint32_t fill, const std::string& name) {
        std::string seen;
        const bool shown = waitUntil([&] {
            const std::string bar = screenshot(name, kBar);
            std::size_t counts[3];
            const std::uint32_t fills[3] = {kTrayBadge, kRecordingBadge, kWorkingBadge};
            bool only = true;
            seen.clear();
            for (int i = 0; i < 3; ++i) {
                counts[i] = pixelsOf(bar, fills[i]);
                seen += std::to_string(counts[i]) + " ";
                only = only && (fills[i] == fill ? counts[i] >= 50 : counts[i] == 0);
            }
            return only;
        }, kTimeout);
        EXPECT_TRUE(shown) << name << ": pixels of rest, recording and working fills: " << seen;
        return shown;
    };
    ASSERT_TRUE(showsOnly(kTrayBadge, "wayland-tray-rest"));
    const std::string speech = makeSpeechFile("The icon turns red.", desktop.scratch("speech"));

    std::size_t before = logMessages(kLogPath).size();
    daemon->signal(SIGUSR1);
    ASSERT_TRUE(waitForLogMessages(kLogPath, before, {"Recording started"}, kTimeout)) << readFile(kLogPath);
    showsOnly(kRecordingBadge, "wayland-tray-recording");
    playIntoVirtualMicrophone(speech, desktop.environment());
    writeFile(control + "/hold", "");
    daemon->signal(SIGUSR2);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(control + "/request-1.bin"); }, kTimeout)) << readFile(kLogPath);
    showsOnly(kWorkingBadge, "wayland-tray-transcribing");
    fs::remove(control + "/hold");
    ASSERT_TRUE(waitForLogMessages(kLogPath, before,
                                   {"Whisper response: 'Held words.'", "Copied to clipboard",
                                    "Pasted via virtual keyboard"},
                                   kTimeout))
        << readFile(kLogPath);
    showsOnly(kTrayBadge, "wayland-tray-after-paste");

    writeFile(control + "/status.txt", "500\n");
    before = logMessages(kLogPath).size();
    daemon->signal(SIGUSR1);
    ASSERT_TRUE(waitForLogMessages(kLogPath, before, {"Recording started"}, kTimeout)) << readFile(kLogPath);
    playIntoVirtualMicrophone(speech, desktop.environment());
    daemon->signal(SIGUSR2);
    ASSERT_TRUE(waitForLogMessages(kLogPath, before, {"Request error: HTTP 500", "Blank audio, skipping paste"}, kTimeout))
        << readFile(kLogPath);
    showsOnly(kTrayBadge, "wayland-tray-after-failure");
    stopDaemon();
}

TEST_F(WaylandDaemon, TheEndOfTheCompositorEndsTheDaemonThroughItsShutdown) {
    start();
    // Qt's connection is in use: the tray item is up.
    trayItem();
    desktop.killCompositor();
    const auto status = daemon->waitExit(kTimeout);
    ASSERT_TRUE(status) << "still running without its display:\n" << readFile(kLogPath);
    EXPECT_TRUE(status->exitedWith(0)) << status->describe();
    const auto messages = logMessages(kLogPath);
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(countMessages(messages, "Exit requested (status 1)"), 1u) << readFile(kLogPath);
    EXPECT_EQ(messages[messages.size() - 2], "whisper-server stopped");
    EXPECT_EQ(messages.back(), "Daemon shutting down");
    EXPECT_NE(::access(kPidPath, F_OK), 0) << "the PID file is removed";
    EXPECT_EQ(daemon->standardError(), "");
}

}  // namespace
}  // namespace zelvo::test
