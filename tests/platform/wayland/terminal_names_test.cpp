#include "platform/desktop/terminal_names.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/log.h"
#include "platform/wayland/wayland_keyboard.h"
#include "platform/wayland/wayland_paste_keystroke.h"
#include "support/log_messages.h"
#include "support/temp_dir.h"

namespace zelvo::linux_platform {
namespace {

TEST(TerminalNames, MatchAppIdsAndClassesOfTerminalsOnly) {
    const struct {
        const char* name;
        bool terminal;
    } cases[] = {
        {"foot", true},
        {"Alacritty", true},
        {"kitty", true},
        {"org.gnome.Console", true},
        {"org.gnome.Terminal", true},
        {"org.gnome.Ptyxis", true},
        {"org.kde.konsole", true},
        {"org.kde.yakuake", true},
        {"com.mitchellh.ghostty", true},
        {"org.wezfurlong.wezterm", true},
        {"com.gexperts.Tilix", true},
        {"com.raggesilver.BlackBox", true},
        {"io.elementary.terminal", true},
        {"Xfce4-terminal", true},
        {"URxvt", true},
        {"firefox", false},
        {"org.gnome.Nautilus", false},
        {"org.gnome.TextEditor", false},
        {"org.kde.kate", false},
        {"zenity", false},
        {"code", false},
        {"terminal.example.Notes", false},  // only the last part of a reverse-domain name counts
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isTerminalName(c.name), c.terminal) << c.name;
}

TEST(WaylandWithoutADisplay, PasteLogsOnceAndTheKeyboardFallsBackToTheDefaultLayout) {
    for (const char* name : {"XKB_DEFAULT_RULES", "XKB_DEFAULT_MODEL", "XKB_DEFAULT_LAYOUT", "XKB_DEFAULT_VARIANT",
                             "XKB_DEFAULT_OPTIONS"})
        ::unsetenv(name);
    test::TempDir dir;
    const std::string logPath = dir.file("log");
    ASSERT_TRUE(openLog(logPath));
    const std::string missing = dir.file("no-such-wayland-display");
    {
        WaylandPasteKeystroke keys(missing);
        keys.post();
        keys.post();
    }
    WaylandKeyboard keyboard(nullptr, missing);
    EXPECT_FALSE(keyboard.createEventTap());
    EXPECT_FALSE(keyboard.screenLocked());
    // XKB's default layout is "us": virtual key 0 is A.
    EXPECT_EQ(keyboard.layoutCharacters(0), "a");
    EXPECT_EQ(keyboard.layoutCharacters(0x52), "0");  // the keypad's, with Num Lock on
    EXPECT_EQ(keyboard.layoutCharacters(0x7a), std::nullopt);  // F1 types nothing
    closeLog();
    EXPECT_EQ(test::countMessages(test::logMessages(logPath),
                                  "ERROR: paste keystroke: cannot connect to the Wayland display"),
              1u);
}

}  // namespace
}  // namespace zelvo::linux_platform
