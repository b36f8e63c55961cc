// The real daemon's windows at twice the scale, as on a high-density screen, in the light
// palette and in the dark one a KDE Plasma desktop set to Breeze Dark gives a Qt
// application: every window is looked at, its words read inside it and apart from each
// other, and its symbols measured in device pixels. The screenshots are kept in the build
// tree, named look-PALETTE-WINDOW.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "support/bundle.h"
#include "support/daemon_run.h"
#include "support/desktop.h"
#include "support/digest.h"
#include "support/http_server.h"
#include "support/log_messages.h"
#include "support/picture.h"
#include "support/screen_text.h"
#include "support/temp_dir.h"
#include "support/tray_menu.h"
#include "support/wait.h"
#include "support/x11_input.h"

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
constexpr double kTimeout = 30;
constexpr int kScale = 2;
constexpr int kDown = 116, kReturn = 36, kEscape = 9;

// Breeze Dark, as Plasma writes it into kdeglobals, where Qt's own KDE theme reads it.
constexpr char kBreezeDark[] = R"([General]
ColorScheme=BreezeDark

[KDE]
widgetStyle=Breeze

[Icons]
Theme=breeze-dark

[Colors:Window]
BackgroundNormal=32,35,38
ForegroundNormal=252,252,252
ForegroundInactive=161,169,177

[Colors:View]
BackgroundNormal=20,22,24
BackgroundAlternate=29,31,34
ForegroundNormal=252,252,252
ForegroundInactive=161,169,177
ForegroundLink=29,153,243
ForegroundVisited=155,89,182

[Colors:Button]
BackgroundNormal=41,44,48
ForegroundNormal=252,252,252

[Colors:Selection]
BackgroundNormal=61,174,233
ForegroundNormal=252,252,252

[Colors:Tooltip]
BackgroundNormal=41,44,48
ForegroundNormal=252,252,252
)";

// The screen's pixels in the area.
Picture grab(const Environment& desktop, XInput::Rect area) {
    TempDir dir;
    saveScreenArea(desktop, area, dir.file("area.png"));
    return readPicture(dir.file("area.png"));
}

constexpr XInput::Rect kScreen{0, 0, 1280, 800};

XInput::Rect onScreen(XInput::Rect r) {
    const int left = std::max(r.x, 0), top = std::max(r.y, 0);
    return {left, top, std::min(r.x + r.width, kScreen.width) - left, std::min(r.y + r.height, kScreen.height) - top};
}

bool inside(XInput::Rect inner, XInput::Rect outer, int margin) {
    return inner.x >= outer.x + margin && inner.y >= outer.y + margin &&
           inner.x + inner.width <= outer.x + outer.width - margin &&
           inner.y + inner.height <= outer.y + outer.height - margin;
}

bool overlap(XInput::Rect a, XInput::Rect b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

std::string describe(XInput::Rect r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
           std::to_string(r.y);
}

class AtTwiceTheScale : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ignored;
        fs::remove_all(kRuntimeDir, ignored);
        fs::create_directories(ZELVO_SCREENSHOT_DIR);
        web.setHandler([this](const Request& request) { return answer(request); });
    }

    Response answer(const Request& request) {
        const std::lock_guard lock(mutex);
        if (request.target.starts_with("/releases/version.txt")) return {versionStatus, {}, version + "\n"};
        if (request.target == "/api/models") return {200, {{"Content-Type", "application/json"}}, listing};
        if (request.target == "/models/ggml-tiny.bin") {
            // Slow enough to look at the row while it comes in.
            Response response{200, {}, model};
            response.pauseEvery = model.size() / 400 + 1;
            response.pauseSeconds = 0.5;
            return response;
        }
        return notFound(request);
    }
    void serveVersion(const std::string& text, int status = 200) {
        const std::lock_guard lock(mutex);
        version = text;
        versionStatus = status;
    }

    Environment looks(bool dark) {
        Environment env = desktop.environment();
        env["QT_SCALE_FACTOR"] = std::to_string(kScale);
        if (dark) {
            // What a Plasma session tells its applications; the colours are in kdeglobals.
            env["XDG_CURRENT_DESKTOP"] = "KDE";
            env["KDE_SESSION_VERSION"] = "5";
            env["KDE_FULL_SESSION"] = "true";
            fs::create_directories(desktop.home() + "/.config");
            std::ofstream(desktop.home() + "/.config/kdeglobals") << kBreezeDark;
        }
        return env;
    }

    std::string shotPath(const std::string& name) {
        return std::string(ZELVO_SCREENSHOT_DIR) + "/look-" + pass + "-" + name + ".png";
    }
    void shot(const ShownWindow& window, const std::string& name) {
        // With the frame and title bar the window manager draws.
        const XInput::Rect framed{std::max(0, window.area.x - 4), std::max(0, window.area.y - 28),
                                  window.area.width + 8, window.area.height + 32};
        saveScreenArea(desktop.environment(), onScreen(framed), shotPath(name));
    }

    // The words of the window, each read whole inside it, none on another.
    void fitsItsWords(const ShownWindow& window, const std::vector<std::string>& expected, const std::string& name) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(inside(window.area, kScreen, 0)) << describe(window.area) << " is not all on the screen";
        const auto words = readWords(desktop.environment(), window.area);
        std::ostringstream read;
        for (const auto& word : words) read << word.text << " @" << describe(word.box) << "\n";
        for (const auto& text : expected) {
            const auto found = std::find_if(words.begin(), words.end(),
                                            [&](const ScreenWord& w) { return lettersOf(w.text) == lettersOf(text); });
            if (found == words.end()) {
                ADD_FAILURE() << "\"" << text << "\" is not read in " << describe(window.area) << ":\n" << read.str();
                continue;
            }
            EXPECT_TRUE(inside(found->box, window.area, kScale * 2))
                << "\"" << text << "\" at " << describe(found->box) << " touches the edge of " << describe(window.area);
        }
        for (std::size_t i = 0; i < words.size(); ++i)
            for (std::size_t j = i + 1; j < words.size(); ++j)
                if (lettersOf(words[i].text).size() > 1 && lettersOf(words[j].text).size() > 1) {
                    EXPECT_FALSE(overlap(words[i].box, words[j].box))
                        << "\"" << words[i].text << "\" and \"" << words[j].text << "\" overlap:\n" << read.str();
                }
    }

    // A symbol of this colour in the area: drawn as large as its logical size at twice the
    // scale, and drawn at that density rather than enlarged.
    void crispSymbol(XInput::Rect area, std::uint32_t colour, int logicalSize, const std::string& name) {
        const auto found = input->findColour(onScreen(area), colour, 24);
        EXPECT_GE(found.width, logicalSize * kScale * 3 / 4) << name << " at " << describe(found);
        EXPECT_LE(found.width, 2 * logicalSize * kScale) << name << " at " << describe(found);
        if (found.width < 4) return;
        const Picture image = grab(desktop.environment(), found);
        EXPECT_FALSE(doubledBitmap(image, {0, 0, image.width, image.height})) << name << " is an enlarged bitmap";
    }

    // The alert or notice titled Zelvo that reads these words, checked and kept.
    ShownWindow alert(const std::vector<std::string>& words, const std::string& name) {
        std::vector<std::string> letters;
        for (const auto& w : words) letters.push_back(lettersOf(w));
        std::optional<ShownWindow> found;
        if (!waitUntil([&] { return (found = shownAlert(desktop.environment(), letters)).has_value(); }, kTimeout)) {
            desktop.screenshot(shotPath(name + "-missing"));
            ADD_FAILURE() << "no alert reads " << words.front() << "…\n" << readFile(kLogPath);
            return {};
        }
        shot(*found, name);
        fitsItsWords(*found, words, name);
        return *found;
    }
    bool alertGone(const ShownWindow& window) {
        return waitUntil([&] {
            const auto active = run({"xwininfo", "-id", window.id}, desktop.environment(), 10);
            return !active.ok() || active.out.find("IsViewable") == std::string::npos;
        }, kTimeout);
    }
    // Answers the focused alert with a key, once it has the focus.
    void answerAlert(const ShownWindow& window, int key) {
        ASSERT_FALSE(window.id.empty());
        ASSERT_TRUE(waitUntil([&] { return activeWindow(desktop.environment()) == window.id; }, kTimeout))
            << "the alert has no focus";
        input->tap(key);
        ASSERT_TRUE(alertGone(window));
    }

    // The tray icon's menu: clicked open, with the keyboard held by it.
    void openMenu() {
        const auto icon = trayIcon(*input, kTimeout);
        ASSERT_GE(icon.width, 16) << "no icon in the tray";
        const auto open = [&] { return input->keyboardGrabbedByOther() && shownMenu(); };
        // A click that comes while the last menu is still closing opens nothing: click
        // again once nothing holds the keyboard, never into a menu that is opening.
        ASSERT_TRUE(waitUntil([&] {
            input->click(icon.x + icon.width / 2, icon.y + icon.height / 2);
            if (waitUntil(open, 5)) return true;
            return input->keyboardGrabbedByOther() && waitUntil(open, 5);
        }, kTimeout)) << "the menu did not open";
        menu = shownMenu().value_or(ShownWindow{});
    }
    // The open menu: the daemon's override-redirect window below the tray.
    std::optional<ShownWindow> shownMenu() {
        const auto found = run({"xdotool", "search", "--onlyvisible", "--class", "zelvo"}, desktop.environment(), 10);
        std::istringstream ids(found.out);
        for (std::string id; ids >> id;) {
            const auto info = run({"xwininfo", "-id", id}, desktop.environment(), 10);
            if (info.out.find("Override Redirect State: yes") == std::string::npos) continue;
            const auto field = [&](const char* key) {
                const auto at = info.out.find(key);
                return at == std::string::npos ? 0 : std::atoi(info.out.c_str() + at + std::strlen(key));
            };
            ShownWindow menu{id, {field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"),
                                  field("Height:")}};
            if (menu.area.height > 100) return menu;
        }
        return std::nullopt;
    }
    void chooseFromMenu(int rowsDown) {
        openMenu();
        for (int row = 0; row < rowsDown; ++row) input->tap(kDown);
        input->tap(kReturn);
    }

    void visitEveryWindow(bool dark);

    std::mutex mutex;
    std::string model = readFile(ZELVO_TEST_MODEL);
    std::string listing = nlohmann::json::array({{{"type", "file"}, {"path", "ggml-tiny.bin"}, {"size", model.size()},
                                                   {"lfs", {{"oid", sha256Hex(model)}}}}}).dump();
    std::string installed = nlohmann::json::parse(readFile(builtBundle() + "/Info.json"))["CFBundleShortVersionString"];
    std::string version = installed;
    int versionStatus = 200;
    std::string pass;
    ShownWindow menu;  // the last one opened

    HeadlessDesktop desktop;
    HttpServer web{notFound};
    std::string bundle = makeBundleCopy(desktop.scratch("bundle"), localAddresses(web.url()));
    std::unique_ptr<Process> daemon;
    std::unique_ptr<XInput> input;
};

void AtTwiceTheScale::visitEveryWindow(bool dark) {
    pass = dark ? "dark" : "light";
    daemon = launchDaemon(bundle, looks(dark));
    ASSERT_TRUE(waitUntilReady(daemon->pid(), kTimeout)) << readFile(kLogPath);
    ASSERT_TRUE(waitForLogLine(kLogPath, "Event tap active", kTimeout)) << readFile(kLogPath);
    input = std::make_unique<XInput>(desktop.display());

    // The first run opens Settings with no model.
    std::optional<ShownWindow> settings;
    ASSERT_TRUE(waitUntil([&] { return (settings = shownWindow(desktop.environment(), "Settings")).has_value(); },
                          kTimeout));
    ASSERT_TRUE(waitForLogLine(kLogPath, "Update check: local=" + installed + " remote=" + installed, kTimeout))
        << readFile(kLogPath);
    shot(*settings, "settings");
    // The window's own background, inside its margin: the palette the pass is about.
    const std::uint32_t background =
        grab(desktop.environment(), {settings->area.x + 4, settings->area.y + 4, 1, 1}).at(0, 0);
    const int lightness = int(background >> 16 & 0xff) + int(background >> 8 & 0xff) + int(background & 0xff);
    EXPECT_EQ(lightness < 3 * 0x80, dark) << "the window's background is " << std::hex << background;
    fitsItsWords(*settings, {"Hotkey", "Language", "Model", "Startup", "Show", "language", "tray", "icon", "Open",
                             "login"},
                 "settings");

    // A model from the stand-in server: the download row.
    std::optional<ScreenWord> modelLabel;
    for (const auto& word : readWords(desktop.environment(), settings->area))
        if (word.text.starts_with("Model")) modelLabel = word;
    ASSERT_TRUE(modelLabel);
    input->click(modelLabel->box.x + modelLabel->box.width + 200, modelLabel->box.y + modelLabel->box.height / 2);
    ASSERT_TRUE(waitUntil([&] { return input->keyboardGrabbedByOther(); }, kTimeout)) << "the list did not open";
    desktop.screenshot(shotPath("model-list"));
    input->tap(kDown);
    input->tap(kReturn);
    ASSERT_TRUE(waitForLogLine(kLogPath, "Downloading model tiny", kTimeout)) << readFile(kLogPath);
    std::optional<ShownWindow> downloading;
    ASSERT_TRUE(waitUntil([&] {
        downloading = shownWindow(desktop.environment(), "Settings");
        if (!downloading || downloading->area.height <= settings->area.height) return false;
        const auto words = readWords(desktop.environment(), downloading->area);
        return std::any_of(words.begin(), words.end(), [](const ScreenWord& w) { return w.text == "Cancel"; });
    }, kTimeout)) << "no download row";
    shot(*downloading, "downloading");
    fitsItsWords(*downloading, {"Hotkey", "Model", "Downloading", "tiny", "Cancel", "Startup"}, "downloading");
    // The clear-hotkey cross, right of the hotkey button, in the tertiary label colour.
    for (const auto& word : readWords(desktop.environment(), downloading->area))
        if (word.text == "Alt") {
            const int right = downloading->area.x + downloading->area.width;
            const XInput::Rect beside{word.box.x + word.box.width + 120 * kScale / 2, word.box.y - 8 * kScale,
                                      right - (word.box.x + word.box.width + 120 * kScale / 2) - 4,
                                      word.box.height + 16 * kScale};
            const Picture image = grab(desktop.environment(), onScreen(beside));
            // The colour of the cross's middle: the darkest or lightest pixel against the window.
            const auto background = image.at(image.width - 1, 0);
            const auto distance = [&](std::uint32_t c) {
                int d = 0;
                for (int shift : {0, 8, 16}) d += std::abs(int(c >> shift & 0xff) - int(background >> shift & 0xff));
                return d;
            };
            std::uint32_t cross = background;
            for (auto c : image.pixels) if (distance(c) > distance(cross)) cross = c;
            crispSymbol(beside, cross, 16, "the clear-hotkey cross");
        }

    // The tray icon in device pixels, and the menu.
    const auto icon = trayIcon(*input, kTimeout);
    saveScreenArea(desktop.environment(), kTrayArea, shotPath("tray"));
    EXPECT_GE(icon.width, 20) << describe(icon);
    if (icon.width >= 4) {
        const Picture image = grab(desktop.environment(), icon);
        EXPECT_FALSE(doubledBitmap(image, {0, 0, image.width, image.height})) << "the tray icon is an enlarged bitmap";
    }
    openMenu();
    saveScreenArea(desktop.environment(), menu.area, shotPath("menu"));
    fitsItsWords(menu, {"Language:", "Auto", "Settings...", "Ctrl+,", "About", "Zelvo", "Check", "for", "Updates...",
                        "Quit"},
                 "menu");
    input->tap(kEscape);

    // The update alerts, from the menu's "Check for Updates…".
    chooseFromMenu(4);
    answerAlert(alert({"You're", "up", "to", "date!", "newest"}, "up-to-date"), kReturn);
    serveVersion("Service Unavailable", 503);
    chooseFromMenu(4);
    const auto failed = alert({"Can't", "Check", "HTTP", "503"}, "check-failed");
    crispSymbol(failed.area, 0xe0872b, 32, "the warning sign");
    answerAlert(failed, kReturn);
    serveVersion("99.0");
    chooseFromMenu(4);
    const auto offer = alert({"new", "version", "Zelvo", "Would", "Remind"}, "update-available");
    // In a mount namespace of its own the bundle's folder can be made read-only, even to root.
    const std::string folder = fs::path(bundle).parent_path().string();
    const bool readOnly = std::getenv("ZELVO_ISOLATED") && run({"mount", "--bind", folder, folder}).ok() &&
                          run({"mount", "-o", "remount,bind,ro", folder}).ok();
    answerAlert(offer, kReturn);
    if (readOnly) {
        answerAlert(alert({"Can't", "Update", "Here", "write", "folder"}, "cannot-update-here"), kReturn);
        ASSERT_TRUE(run({"umount", folder}).ok());
        chooseFromMenu(4);  // "Update Available (v99.0)…"
        answerAlert(alert({"new", "version", "Zelvo", "Would", "Remind"}, "update-available"), kReturn);
    }
    answerAlert(alert({"Can't", "Install", "signed"}, "cannot-install"), kReturn);

    chooseFromMenu(3);
    std::optional<ShownWindow> about;
    ASSERT_TRUE(waitUntil([&] {
        about = shownWindow(desktop.environment(), "About Zelvo");
        if (!about) return false;
        const auto words = readWords(desktop.environment(), about->area);
        return std::any_of(words.begin(), words.end(), [](const ScreenWord& w) { return w.text == "Version"; });
    }, kTimeout)) << "no About panel";
    shot(*about, "about");
    fitsItsWords(*about, {"Zelvo", "Version", installed, "Fennick", "Documentation", "Guide"}, "about");
}

TEST_F(AtTwiceTheScale, EveryWindowHoldsItsWordsAndCrispSymbolsInTheLightPalette) { visitEveryWindow(false); }
TEST_F(AtTwiceTheScale, EveryWindowHoldsItsWordsAndCrispSymbolsInKdesDarkPalette) { visitEveryWindow(true); }

}  // namespace
}  // namespace zelvo::test
