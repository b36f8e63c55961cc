// The real Settings window of the real daemon, read and worked as a person does: by
// looking at it, with the keyboard focus and Space, with clicks, and through the real
// tap. Screenshots of it are kept in the build tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>

#include "support/bundle.h"
#include "support/daemon_run.h"
#include "support/desktop.h"
#include "support/digest.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/log_messages.h"
#include "support/screen_text.h"
#include "support/tray_menu.h"
#include "support/wait.h"
#include "support/x11_input.h"

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
constexpr double kTimeout = 30;
constexpr int kSpace = 65, kF6 = 72, kLeftShift = 50, kDown = 116, kUp = 111, kHome = 110, kEnd = 115,
              kPageDown = 117, kB = 56, kReturn = 36;
constexpr std::uint32_t kProgressChunk = 0x308cc6;  // the filled part of a progress bar
constexpr std::uint32_t kBadge = 0x1f5c52;  // the tray icon's fill
const XInput::Rect kTray{1080, 0, 200, 32};

class SettingsWindow : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ignored;
        fs::remove_all(kRuntimeDir, ignored);
        fs::create_directories(ZELVO_SCREENSHOT_DIR);
    }

    void start() {
        daemon = launchDaemon(bundle, desktop.environment());
        ASSERT_TRUE(waitUntilReady(daemon->pid(), kTimeout)) << readFile(kLogPath);
        ASSERT_TRUE(waitForLogLine(kLogPath, "Event tap active", kTimeout)) << readFile(kLogPath);
        input = std::make_unique<XInput>(desktop.display());
    }

    // The Settings window once it is shown, sized and drawn with its hotkey row.
    ShownWindow settings() {
        std::optional<ShownWindow> found;
        const bool shown = waitUntil([&] {
            found = shownWindow(desktop.environment(), "Settings");
            return found && hotkeyLabel(*found);
        }, kTimeout);
        EXPECT_TRUE(shown) << "no Settings window with a hotkey row";
        return found.value_or(ShownWindow{});
    }
    std::vector<ScreenWord> words(const ShownWindow& window) { return readWords(desktop.environment(), window.area); }
    std::optional<ScreenWord> rowLabel(const ShownWindow& window, const std::string& title) {
        for (const auto& word : words(window))
            if (word.text.rfind(title, 0) == 0) return word;
        return std::nullopt;
    }
    std::optional<ScreenWord> hotkeyLabel(const ShownWindow& window) { return rowLabel(window, "Hotkey"); }
    // The face of the row's control inside its border: right of the row's label across
    // the column gap, as tall as the label's line.
    XInput::Rect controlFace(const std::optional<ScreenWord>& label, int width) {
        if (!label) return {};
        return {label->box.x + label->box.width + 14, label->box.y - 2, width, label->box.height + 4};
    }
    // At the button's least width.
    XInput::Rect hotkeyButton(const ShownWindow& window) { return controlFace(hotkeyLabel(window), 140); }
    // Read as made of the characters of key and model names only.
    std::string read(XInput::Rect face) {
        static const std::string names = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+.- ";
        return lettersOf(readLine(desktop.environment(), face, names));
    }
    std::string hotkeyButtonText(const ShownWindow& window) { return read(hotkeyButton(window)); }
    std::string modelPopUpText(const ShownWindow& window) { return read(controlFace(rowLabel(window, "Model"), 240)); }
    bool buttonReads(const ShownWindow& window, const std::string& text) {
        std::string last;
        const bool reads = waitUntil([&] { return (last = hotkeyButtonText(window)) == lettersOf(text); }, kTimeout);
        EXPECT_TRUE(reads) << "the hotkey button reads \"" << last << "\", not \"" << text << "\"";
        return reads;
    }
    bool shows(const ShownWindow& window, const std::string& word) {
        const auto all = words(window);
        return std::any_of(all.begin(), all.end(), [&](const ScreenWord& w) { return lettersOf(w.text) == word; });
    }
    void shot(const ShownWindow& window, const std::string& name) {
        // With the title bar the window manager draws above the window.
        const XInput::Rect framed{window.area.x - 4, std::max(0, window.area.y - 28), window.area.width + 8,
                                  window.area.height + 32};
        saveScreenArea(desktop.environment(), framed, std::string(ZELVO_SCREENSHOT_DIR) + "/" + name + ".png");
    }
    bool focused(const ShownWindow& window) {
        return waitUntil([&] { return activeWindow(desktop.environment()) == window.id; }, kTimeout);
    }

    // Holding the hotkey records, letting go stops.
    void dictatesWith(const std::vector<int>& modifiers, int key) {
        const std::size_t before = logMessages(kLogPath).size();
        for (int held : modifiers) input->keyDown(held);
        input->keyDown(key);
        EXPECT_TRUE(waitForLogMessages(kLogPath, before, {"Recording started"}, kTimeout)) << readFile(kLogPath);
        input->keyUp(key);
        for (int held : modifiers) input->keyUp(held);
        EXPECT_TRUE(waitUntil([&] {
            const auto messages = logMessages(kLogPath);
            return std::any_of(messages.begin() + static_cast<long>(std::min(before, messages.size())), messages.end(),
                               [](const std::string& m) { return m.rfind("Stopping - duration", 0) == 0; });
        }, kTimeout)) << readFile(kLogPath);
    }

    // Its "Settings…" item, through the tray icon's menu.
    void openFromTheMenu() {
        XInput::Rect icon;
        ASSERT_TRUE(waitUntil([&] { return (icon = input->findColour(kTray, kBadge)).width >= 16; }, kTimeout));
        input->click(icon.x + icon.width / 2, icon.y + icon.height / 2);
        ASSERT_TRUE(waitUntil([&] {
            return input->keyboardGrabbedByOther() && input->findColour({900, 34, 380, 140}, 0xffffff, 30).height > 100;
        }, kTimeout)) << "the menu did not open";
        input->tap(kDown);  // "Language: Auto"
        input->tap(kDown);  // "Settings…"
        input->tap(kReturn);
    }
    // From the last row's label down to the window's bottom edge; none without that row.
    std::optional<int> bottomMargin(const ShownWindow& window) {
        const auto last = rowLabel(window, "Startup");
        if (!last) return std::nullopt;
        return window.area.y + window.area.height - (last->box.y + last->box.height);
    }

    std::string preferences() { return readFile(desktop.home() + "/.config/zelvo/preferences.json"); }
    std::size_t logged(const std::string& start) {
        const auto messages = logMessages(kLogPath);
        return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(),
                                                      [&](const std::string& m) { return m.starts_with(start); }));
    }
    // Whether the window manager stacks the window above the other one.
    bool stackedAbove(const std::string& window, const std::string& other) {
        const auto stacking = run({"xprop", "-root", "-notype", "_NET_CLIENT_LIST_STACKING"}, desktop.environment());
        std::vector<std::string> ids;  // bottom to top
        std::istringstream list(stacking.out.substr(std::min(stacking.out.find('#'), stacking.out.size())));
        for (std::string id; std::getline(list, id, ',');)
            if (const auto at = id.find("0x"); at != std::string::npos)
                ids.push_back(std::to_string(std::stoul(id.substr(at), nullptr, 16)));
        const auto above = std::find(ids.begin(), ids.end(), window), below = std::find(ids.begin(), ids.end(), other);
        return above != ids.end() && below != ids.end() && above > below;
    }

    // Once the model list has been asked for, chooses tiny in the Settings window's
    // pop-up, whose list opens at the placeholder with tiny next, in the listing as in
    // the built-in catalogue.
    void chooseTiny() {
        const auto window = settings();
        ASSERT_FALSE(window.id.empty());
        ASSERT_TRUE(waitUntil([&] {
            const auto requests = web.requests();
            return std::any_of(requests.begin(), requests.end(),
                               [](const Request& r) { return r.target == "/api/models"; });
        }, kTimeout)) << "the model list was not asked for";
        const auto popUp = controlFace(rowLabel(window, "Model"), 240);
        input->click(popUp.x + popUp.width / 2, popUp.y + popUp.height / 2);
        ASSERT_TRUE(waitUntil([&] { return input->keyboardGrabbedByOther(); }, kTimeout)) << "the list did not open";
        input->tap(kDown);
        input->tap(kReturn);
        ASSERT_TRUE(waitForLogLine(kLogPath, "Downloading model tiny", kTimeout)) << readFile(kLogPath);
    }
    std::string tinyListing(const std::string& model) {
        return nlohmann::json::array({{{"type", "file"}, {"path", "ggml-tiny.bin"}, {"size", model.size()},
                                       {"lfs", {{"oid", sha256Hex(model)}}}}}).dump();
    }

    HeadlessDesktop desktop;
    HttpServer web{notFound};
    std::string bundle = makeBundleCopy(desktop.scratch("bundle"), localAddresses(web.url()));
    std::unique_ptr<Process> daemon;
    std::unique_ptr<XInput> input;
};

TEST_F(SettingsWindow, OpensOnTheFirstRunWithTheModelPlaceholderAndRecordsF6ThroughTheKeyboard) {
    start();
    const auto window = settings();
    ASSERT_FALSE(window.id.empty());
    EXPECT_EQ(modelPopUpText(window), "Chooseamodel") << "the placeholder is selected";
    EXPECT_FALSE(shows(window, "Grant")) << "no accessibility row once the tap exists";
    EXPECT_FALSE(shows(window, "Cancel")) << "no download row";
    shot(window, "settings-first-run");

    // The window has the focus, and in it the hotkey button, the first control.
    ASSERT_TRUE(focused(window));
    input->tap(kSpace);
    ASSERT_TRUE(buttonReads(window, "Press a key\u2026"));
    input->tap(kF6);
    ASSERT_TRUE(waitForLogLine(kLogPath, "Hotkey set to: F6 (code 97, modifiers 0)", kTimeout)) << readFile(kLogPath);
    EXPECT_TRUE(buttonReads(window, "F6"));
    EXPECT_NE(preferences().find("\"zelvo-hotkey\": 97"), std::string::npos) << preferences();
    EXPECT_NE(preferences().find("\"zelvo-hotkey-modifiers\": 0"), std::string::npos) << preferences();

    dictatesWith({}, kF6);
    daemon->signal(SIGTERM);
    ASSERT_TRUE(daemon->waitExit(kTimeout));
    EXPECT_EQ(daemon->standardError(), "");
}

TEST_F(SettingsWindow, AClickOnTheHotkeyButtonRecordsShiftF6) {
    start();
    const auto window = settings();
    ASSERT_FALSE(window.id.empty());
    const auto button = hotkeyButton(window);
    input->click(button.x + button.width / 2, button.y + button.height / 2);
    ASSERT_TRUE(buttonReads(window, "Press a key\u2026"));
    input->type({+kLeftShift, +kF6, -kF6, -kLeftShift});
    ASSERT_TRUE(waitForLogLine(kLogPath, "(code 97, modifiers 131072)", kTimeout)) << readFile(kLogPath);
    EXPECT_TRUE(buttonReads(window, "Shift+F6"));
    EXPECT_NE(preferences().find("\"zelvo-hotkey-modifiers\": 131072"), std::string::npos) << preferences();

    dictatesWith({kLeftShift}, kF6);
}

// Wheel notches over the closed pop-ups and stepping keys on the focused closed model
// pop-up choose nothing; only the choices made in the open lists download tiny and set the
// language. Each choice is made after the notches or keys, so once it is logged they have
// been handled.
TEST_F(SettingsWindow, TheWheelAndKeysOnClosedPopUpsChooseNothingOnlyTheOpenListChooses) {
    const std::string model = readFile(ZELVO_TEST_MODEL);
    const std::string listing = tinyListing(model);
    web.setHandler([&](const Request& request) {
        if (request.target == "/api/models") return Response{200, {{"Content-Type", "application/json"}}, listing};
        if (request.target == "/models/ggml-tiny.bin") return Response{200, {}, model};
        return notFound(request);
    });
    start();
    const auto window = settings();
    ASSERT_FALSE(window.id.empty());
    // The language pop-up is as wide as its longest name, the model pop-up wider.
    const auto middle = [&](const char* row, int width) {
        const auto face = controlFace(rowLabel(window, row), width);
        return std::pair{face.x + face.width / 2, face.y + face.height / 2};
    };
    const auto [modelX, modelY] = middle("Model", 240);
    const auto [languageX, languageY] = middle("Language", 60);
    ASSERT_TRUE(waitUntil([&] { return !web.requests().empty(); }, kTimeout)) << "the model list was not asked for";
    for (const int notches : {1, 2, -1, -2, 3}) {
        input->scroll(modelX, modelY, notches);
        input->scroll(languageX, languageY, notches);
    }
    EXPECT_EQ(modelPopUpText(window), "Chooseamodel");
    shot(window, "settings-after-wheel");
    chooseTiny();
    ASSERT_TRUE(waitForLogLine(kLogPath, "Model switched to tiny", kTimeout)) << readFile(kLogPath);

    // The click that opened the list left the focus on the closed pop-up.
    for (const int key : {kDown, kPageDown, kEnd, kUp, kHome, kB}) input->tap(key);
    // The window refits its rows as the model comes in: a click that falls while it does is
    // made again.
    ASSERT_TRUE(waitUntil([&] {
        input->click(languageX, languageY);
        return waitUntil([&] { return input->keyboardGrabbedByOther(); }, 5);
    }, kTimeout)) << "the list did not open";
    input->tap(kDown);
    input->tap(kReturn);
    ASSERT_TRUE(waitForLogLine(kLogPath, "Language set to: en", kTimeout)) << readFile(kLogPath);
    EXPECT_EQ(logged("Downloading model"), 1u) << readFile(kLogPath);
    EXPECT_EQ(logged("Model switched to"), 1u) << readFile(kLogPath);
    EXPECT_EQ(logged("Language set to"), 1u) << readFile(kLogPath);
    EXPECT_NE(preferences().find("\"en\""), std::string::npos) << preferences();
    const std::string chosen = modelPopUpText(window);
    EXPECT_TRUE(chosen.starts_with("tiny") && chosen.ends_with("downloaded")) << chosen;
}

// Minimised by the window manager under another window, the window comes back above it
// with the focus, from the tray menu's "Settings…" and from zelvo-ctl alike.
TEST_F(SettingsWindow, SettingsBringsBackTheWindowTheWindowManagerMinimised) {
    start();
    const auto window = settings();
    ASSERT_FALSE(window.id.empty());
    ASSERT_TRUE(focused(window));
    Process cover({"xmessage", "-title", "Cover", "-geometry", "700x500+290+150", "cover"},
                  {.environment = desktop.environment()});
    std::optional<ShownWindow> covering;
    ASSERT_TRUE(waitUntil([&] { return (covering = shownWindow(desktop.environment(), "Cover")).has_value(); },
                          kTimeout));
    ASSERT_TRUE(stackedAbove(covering->id, window.id));

    const std::pair<std::string, std::function<void()>> ways[] = {
        {"the tray menu", [&] {
             ASSERT_TRUE(openTrayMenu(*input, kTimeout)) << "the menu did not open";
             input->tap(kDown);  // "Language: Auto"
             input->tap(kDown);  // "Settings…"
             input->tap(kReturn);
         }},
        {"zelvo-ctl", [&] {
             const auto shown = run({bundle + "/bin/zelvo-ctl", "settings"});
             EXPECT_TRUE(shown.ok()) << shown.err;
         }},
    };
    for (const auto& [name, way] : ways) {
        SCOPED_TRACE(name);
        const auto minimised = run({"xdotool", "windowminimize", "--sync", window.id}, desktop.environment());
        ASSERT_TRUE(minimised.ok()) << minimised.err;
        ASSERT_TRUE(waitUntil([&] { return !shownWindow(desktop.environment(), "Settings"); }, kTimeout));
        ASSERT_TRUE(waitUntil([&] { return activeWindow(desktop.environment()) == covering->id; }, kTimeout))
            << "the focus stays with the minimised window";
        way();
        const auto back = settings();
        EXPECT_EQ(back.id, window.id);
        EXPECT_TRUE(focused(back)) << "not focused";
        EXPECT_TRUE(waitUntil([&] { return stackedAbove(window.id, covering->id); }, kTimeout)) << "not in front";
        EXPECT_NE(run({"xprop", "-id", window.id, "WM_STATE"}, desktop.environment()).out.find("Normal"),
                  std::string::npos);
    }
    shot(settings(), "settings-unminimised");
}

TEST_F(SettingsWindow, TheMenusSettingsItemShowsTwoInstalledModelsWithTheActiveOneChosen) {
    installActiveModel(desktop.home(), ZELVO_TEST_MODEL, "tiny");
    fs::copy_file(ZELVO_TEST_MODEL, desktop.home() + "/.config/zelvo/models/ggml-base.en.bin");
    start();
    EXPECT_FALSE(shownWindow(desktop.environment(), "Settings")) << "a model is active: not opened at start-up";

    openFromTheMenu();

    const auto window = settings();
    ASSERT_FALSE(window.id.empty());
    // The name, then in the secondary colour its size and the mark (the digits of the
    // size are beyond what the recognition reads reliably in grey).
    const std::string chosen = modelPopUpText(window);
    EXPECT_EQ(chosen.rfind("tiny", 0), 0u) << chosen;
    EXPECT_NE(chosen.find("MB"), std::string::npos) << chosen;
    EXPECT_TRUE(chosen.ends_with("downloaded")) << chosen;
    shot(window, "settings-two-models");
}

TEST_F(SettingsWindow, AModelTheLocalServerOffersIsDownloadedWithProgressThenMarkedAndChosen) {
    const std::string model = readFile(ZELVO_TEST_MODEL);
    const auto rowRead = std::make_shared<std::atomic<bool>>(false);
    const std::string listing = tinyListing(model);
    web.setHandler([&](const Request& request) {
        if (request.target == "/api/models") return Response{200, {{"Content-Type", "application/json"}}, listing};
        if (request.target != "/models/ggml-tiny.bin") return notFound(request);
        // Slow enough to be seen filling, and past a quarter a piece only every 5 s until the
        // row has been read (a busy machine reads the screen slowly), which stays clear of the
        // daemon's stall limit.
        Response response{200, {}, model};
        response.pauseEvery = model.size() / 40 + 1;
        response.pauseSeconds = 0.25;
        response.holdWhile = [rowRead, quarter = model.size() / 4,
                              since = std::chrono::steady_clock::now()](std::uint64_t sent) mutable {
            if (sent < quarter || *rowRead) return false;
            if (std::chrono::steady_clock::now() - since < std::chrono::seconds(5)) return true;
            since = std::chrono::steady_clock::now();
            return false;
        };
        return response;
    });
    start();
    chooseTiny();

    // The row below the model's hint: a bar that fills, the count and the button.
    std::optional<ShownWindow> downloading;
    XInput::Rect filled;
    ASSERT_TRUE(waitUntil([&] {
        downloading = shownWindow(desktop.environment(), "Settings");
        if (!downloading || !shows(*downloading, "Cancel")) return false;
        filled = input->findColour(downloading->area, kProgressChunk, 40);
        return filled.width >= 10;
    }, kTimeout)) << "no download row with a bar under way";
    shot(*downloading, "settings-downloading");
    // The label right of the bar (140 wide, then the stack's gap of 8): the model's name,
    // then the count, up to the Cancel button.
    std::optional<ScreenWord> cancel;
    for (const auto& word : words(*downloading))
        if (lettersOf(word.text) == "Cancel") cancel = word;
    ASSERT_TRUE(cancel);
    const XInput::Rect label{filled.x + 146, filled.y - 5, cancel->box.x - 16 - (filled.x + 146), filled.height + 10};
    // Read for its form: the small grey digits are beyond what the recognition tells apart
    // from letters. Read again while the download lasts, as one reading of small grey text
    // on a busy machine may come out as nothing.
    std::string read;
    const auto readsWhole = [&] {
        read = lettersOf(readLine(desktop.environment(), label, "Downloadingtiny0123456789MBof "));
        return read.starts_with("Downloadingtiny") && read.find("MBof") != std::string::npos && read.ends_with("MB");
    };
    const bool readWhole = waitUntil(readsWhole, 8);
    *rowRead = true;
    if (!readWhole) {
        saveScreenArea(desktop.environment(), label, std::string(ZELVO_SCREENSHOT_DIR) + "/settings-download-label.png");
        ADD_FAILURE() << "the row read as \"" << read << "\" (settings-download-label.png); the bar at " << filled.x << ","
                      << filled.y << " " << filled.width << "x" << filled.height << ", Cancel at " << cancel->box.x;
    }

    ASSERT_TRUE(waitForLogLine(kLogPath, "Model tiny downloaded", kTimeout)) << readFile(kLogPath);
    ASSERT_TRUE(waitForLogLine(kLogPath, "Model switched to tiny", kTimeout)) << readFile(kLogPath);
    ASSERT_TRUE(waitForLogLine(kLogPath, "whisper-server started", kTimeout)) << readFile(kLogPath);
    EXPECT_TRUE(readFile(desktop.home() + "/.config/zelvo/models/ggml-tiny.bin") == model) << "the served file";

    const auto done = settings();
    std::string chosen;
    ASSERT_TRUE(waitUntil([&] {
        chosen = modelPopUpText(done);
        return chosen.rfind("tiny", 0) == 0 && chosen.ends_with("downloaded");
    }, kTimeout)) << "the pop-up reads \"" << chosen << "\"";
    EXPECT_TRUE(waitUntil([&] { return !shows(done, "Cancel"); }, kTimeout)) << "the download row is gone";
    shot(done, "settings-downloaded");
    for (const auto& line : logMessages(kLogPath)) EXPECT_FALSE(line.starts_with("ERROR")) << line;
}

// An outside tool re-points the active model and sends SIGHUP: the hint of the model now
// active takes two lines, and the window grows to hold every row with its bottom margin.
TEST_F(SettingsWindow, AfterASighupTheWindowGrowsToTheTwoLineHintOfTheModelNowActive) {
    const std::string models = desktop.home() + "/.config/zelvo/models";
    installActiveModel(desktop.home(), ZELVO_TEST_MODEL, "tiny");
    fs::copy_file(ZELVO_TEST_MODEL, models + "/ggml-large-v2-q5_0.bin");
    start();
    openFromTheMenu();
    const auto before = settings();
    ASSERT_FALSE(before.id.empty());
    shot(before, "settings-before-sighup");
    ASSERT_EQ(modelPopUpText(before).rfind("tiny", 0), 0u) << "tiny chosen, its hint on one line";
    const auto marginBefore = bottomMargin(before);
    ASSERT_TRUE(marginBefore) << "no last row";

    fs::remove(models + "/current.bin");
    fs::create_symlink(models + "/ggml-large-v2-q5_0.bin", models + "/current.bin");
    const std::size_t logged = logMessages(kLogPath).size();
    daemon->signal(SIGHUP);
    ASSERT_TRUE(waitForLogMessages(kLogPath, logged, {"Received SIGHUP \u2192 reloading model"}, kTimeout))
        << readFile(kLogPath);

    std::optional<ShownWindow> after;
    ASSERT_TRUE(waitUntil([&] {
        after = shownWindow(desktop.environment(), "Settings");
        return after && after->area.height > before.area.height;
    }, kTimeout)) << "the window did not grow by the hint's second line";
    shot(*after, "settings-after-sighup");
    for (const std::string row : {"Hotkey", "Language", "Model", "Startup"})
        EXPECT_TRUE(rowLabel(*after, row)) << row << " is cut off";
    const auto marginAfter = bottomMargin(*after);
    ASSERT_TRUE(marginAfter) << "the last row is cut off";
    EXPECT_GE(*marginAfter, *marginBefore - 2) << "the bottom margin holds";
    const std::string chosen = modelPopUpText(*after);
    // The recognition reads "q5" in the pop-up as "95" at times.
    EXPECT_EQ(chosen.rfind("largev2", 0), 0u) << chosen;
}

// A transfer the server cuts short: the alert says so in a sentence, with how much came;
// the log keeps libcurl's words beside it.
TEST_F(SettingsWindow, AModelDownloadCutShortIsToldInASentenceAndLoggedWithTheLibrarysWords) {
    const std::string model = readFile(ZELVO_TEST_MODEL);
    const std::string listing = tinyListing(model);
    constexpr std::uint64_t kCut = 41 * 1024 + 300;
    web.setHandler([&](const Request& request) {
        if (request.target == "/api/models") return Response{200, {{"Content-Type", "application/json"}}, listing};
        if (request.target != "/models/ggml-tiny.bin") return notFound(request);
        Response response{200, {}, model};
        response.cutAfter = kCut;
        return response;
    });
    start();
    chooseTiny();

    const std::string sentence =
        "The connection to the model repository broke off after 41 KB. Choose the model again to continue where it "
        "stopped.";
    ASSERT_TRUE(waitForLogLine(kLogPath, "ERROR: model download failed: " + sentence + " (Transferred a partial file",
                               kTimeout))
        << readFile(kLogPath);
    std::optional<ShownWindow> alert;
    ASSERT_TRUE(waitUntil([&] {
        alert = shownAlert(desktop.environment(), {"Download", "Failed", "repository", "broke"});
        return alert.has_value();
    }, kTimeout)) << "no alert that reads the sentence";
    shot(*alert, "settings-download-cut");
    EXPECT_EQ(fs::file_size(desktop.home() + "/.cache/zelvo/downloads/ggml-tiny.bin"), kCut) << "what came is kept";
    EXPECT_FALSE(fs::exists(desktop.home() + "/.config/zelvo/models/ggml-tiny.bin"));
}

// With the repository's listing unavailable, nothing vouches for the file the server
// would send: the pick is refused in an alert, and the file never asked for.
TEST_F(SettingsWindow, AModelPickedWhileTheListingAnswers503IsRefusedInAnAlertAndNothingIsDownloaded) {
    const std::string model = readFile(ZELVO_TEST_MODEL);
    web.setHandler([&](const Request& request) {
        if (request.target == "/api/models") return Response{503, {}, "Service Unavailable"};
        if (request.target != "/models/ggml-tiny.bin") return notFound(request);
        return Response{200, {}, model};
    });
    const auto listings = [&] {
        const auto requests = web.requests();
        return std::count_if(requests.begin(), requests.end(),
                             [](const Request& r) { return r.target == "/api/models"; });
    };
    const std::string models = desktop.home() + "/.config/zelvo/models";
    fs::create_directories(models);
    start();
    const auto window = settings();
    ASSERT_FALSE(window.id.empty());
    ASSERT_TRUE(waitForLogLine(kLogPath, "Model list unavailable, using defaults: invalid response", kTimeout))
        << readFile(kLogPath);
    const auto before = fileTree(models);
    const auto listingsBefore = listings();

    const auto popUp = controlFace(rowLabel(window, "Model"), 240);
    input->click(popUp.x + popUp.width / 2, popUp.y + popUp.height / 2);
    ASSERT_TRUE(waitUntil([&] { return input->keyboardGrabbedByOther(); }, kTimeout)) << "the list did not open";
    input->tap(kDown);
    input->tap(kReturn);
    ASSERT_TRUE(waitForLogLine(kLogPath,
                               "ERROR: model download failed: Zelvo couldn't check the model against the repository's "
                               "list, so it wasn't installed. Try again when you're online.",
                               kTimeout))
        << readFile(kLogPath);

    std::optional<ShownWindow> alert;
    ASSERT_TRUE(waitUntil([&] {
        alert = shownAlert(desktop.environment(), {"Download", "Failed", "couldnt", "online"});
        return alert.has_value();
    }, kTimeout)) << "no alert that says why";
    shot(*alert, "settings-model-unchecked");
    EXPECT_GT(listings(), listingsBefore) << "the pick asked for the listing";
    const auto requests = web.requests();
    EXPECT_TRUE(std::none_of(requests.begin(), requests.end(),
                             [](const Request& r) { return r.target == "/models/ggml-tiny.bin"; }))
        << "the file was never asked for";
    EXPECT_EQ(fileTree(models), before) << "the model folder as it was";
    EXPECT_TRUE(entriesOf(desktop.home() + "/.cache/zelvo/downloads").empty());
}

}  // namespace
}  // namespace zelvo::test
