// The paste keystroke and the keyboard of the Wayland platform in headless sway, against
// real applications: a GTK entry and foot.
#include "platform/wayland/wayland_paste_keystroke.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/wayland/wayland_display_check.h"
#include "platform/wayland/wayland_keyboard.h"
#include "platform/wayland/wayland_virtual_keyboard.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/wayland_desktop.h"

namespace zelvo::linux_platform {
namespace {

using test::Environment;
using test::Process;
using test::SpawnOptions;
using test::WaylandDesktop;

std::string socketOf(const WaylandDesktop& desktop) {
    Environment env = desktop.environment();
    const std::string name = env["WAYLAND_DISPLAY"].value_or("");
    return name.rfind('/', 0) == 0 ? name : env["XDG_RUNTIME_DIR"].value_or("") + "/" + name;
}

// The focused window's app id and title, from sway's tree.
bool focusedIs(const nlohmann::json& node, const std::string& appId, const std::string& title) {
    if (node.value("focused", false))
        return node.value("app_id", nlohmann::json()).dump() == nlohmann::json(appId).dump() &&
               (title.empty() || node.value("name", nlohmann::json()).dump() == nlohmann::json(title).dump());
    for (const char* children : {"nodes", "floating_nodes"})
        if (node.contains(children))
            for (const auto& child : node[children])
                if (focusedIs(child, appId, title)) return true;
    return false;
}

void waitForFocus(const WaylandDesktop& desktop, Process& app, const std::string& appId,
                  const std::string& title = {}) {
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto tree = test::run({"swaymsg", "-t", "get_tree"}, desktop.environment());
            return (tree.ok() && focusedIs(nlohmann::json::parse(tree.out, nullptr, false), appId, title)) ||
                   !app.running();
        },
        30) &&
                app.running())
        << app.commandLine() << " never got the focus: " << app.standardError();
}

// The user's clipboard, as wl-copy offers it until the object goes.
std::unique_ptr<Process> setClipboard(const WaylandDesktop& desktop, const std::string& text) {
    auto copy = std::make_unique<Process>(std::vector<std::string>{"wl-copy", "--foreground", text},
                                          SpawnOptions{desktop.environment()});
    if (!test::waitUntil(
            [&] { return test::run({"wl-paste", "--no-newline"}, desktop.environment()).out == text; }, 20))
        ADD_FAILURE() << "wl-copy never offered the text";
    return copy;
}

// A second keyboard, the user's, of this layout, holding keys down until it goes.
class HeldKeys {
public:
    HeldKeys(const std::string& socket, const char* layout,
             std::initializer_list<std::pair<std::uint32_t, const char*>> keys) {
        display_ = wl_display_connect(socket.c_str());
        if (!display_) throw std::runtime_error("no display");
        wl_registry* registry = wl_display_get_registry(display_);
        wl_registry_add_listener(registry, &kListener, this);
        wl_display_roundtrip(display_);
        wl_registry_destroy(registry);
        if (!seat_ || !manager_) throw std::runtime_error("no seat or virtual keyboard");
        keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat_);
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
        xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        uploadKeymap(keyboard_, text);
        std::free(text);
        wl_display_roundtrip(display_);
        std::uint32_t mods = 0;
        for (const auto& [key, modifier] : keys) {
            zwp_virtual_keyboard_v1_key(keyboard_, 1, key, WL_KEYBOARD_KEY_STATE_PRESSED);
            mods |= 1u << xkb_keymap_mod_get_index(keymap, modifier);
        }
        zwp_virtual_keyboard_v1_modifiers(keyboard_, mods, 0, 0, 0);
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
        // The keys are down once the compositor has answered.
        wl_display_roundtrip(display_);
    }
    ~HeldKeys() {
        zwp_virtual_keyboard_v1_destroy(keyboard_);
        zwp_virtual_keyboard_manager_v1_destroy(manager_);
        wl_seat_destroy(seat_);
        wl_display_roundtrip(display_);
        wl_display_disconnect(display_);
    }

private:
    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
        auto* self = static_cast<HeldKeys*>(data);
        if (!std::strcmp(interface, "wl_seat"))
            self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        else if (!std::strcmp(interface, "zwp_virtual_keyboard_manager_v1"))
            self->manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
                wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
    static void globalRemove(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener kListener = {global, globalRemove};

    wl_display* display_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
};

// What chooses the paste chord's way on Wayland: the globals the compositor announces.
TEST(WaylandPaste, TheCompositorsGlobalsAreReadFromItsRegistry) {
    WaylandDesktop desktop;
    const std::string socket = socketOf(desktop);
    EXPECT_TRUE(waylandGlobalOffered("zwp_virtual_keyboard_manager_v1", socket));
    EXPECT_TRUE(waylandGlobalOffered("wl_seat", socket));
    EXPECT_FALSE(waylandGlobalOffered("zwp_virtual_keyboard_manager", socket)) << "the whole name";
    EXPECT_FALSE(waylandGlobalOffered("no_such_global_v1", socket));
    test::TempDir nobody;
    EXPECT_FALSE(waylandGlobalOffered("wl_seat", nobody.file("wayland-0"))) << "no compositor";
}

TEST(WaylandPaste, TheFirstPostPastesIntoAGtkEntry) {
    WaylandDesktop desktop;
    const std::string text = "Pasted by Zelvo 42";
    auto clipboard = setClipboard(desktop, text);
    // Headless sway has no keyboard of its own: without one the entry would bind the seat's
    // keyboard only once the paste keyboard appears, too late for its keys.
    HeldKeys physical(socketOf(desktop), "us", {});
    Environment env = desktop.environment();
    env["GDK_BACKEND"] = "wayland";
    Process entry({"zenity", "--entry", "--title=zelvo-entry"}, SpawnOptions{env});
    waitForFocus(desktop, entry, "zenity", "zelvo-entry");
    WaylandPasteKeystroke keys(socketOf(desktop));
    keys.post();
    const std::string shot = desktop.scratch("entry.png");
    std::string shown;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            desktop.screenshot(shot);
            shown = test::run({"tesseract", shot, "-"}, desktop.environment()).out;
            return shown.find(text) != std::string::npos;
        },
        30))
        << "the entry shows:\n" << shown;
}

// foot passes on what it is sent: its own paste (Control+Shift+V) sends the clipboard,
// Control+V the byte 0x16, a held Alt or Shift other bytes again.
TEST(WaylandPaste, TheTerminalGetsItsOwnShortcutWhateverKeysTheUserHolds) {
    WaylandDesktop desktop;
    const std::string text = "echo pasted";
    auto clipboard = setClipboard(desktop, text);
    HeldKeys physical(socketOf(desktop), "us", {});
    const std::string received = desktop.scratch("received");
    Process terminal({"foot", "sh", "-c", "stty -icanon -echo && exec cat > " + received},
                     SpawnOptions{desktop.environment()});
    waitForFocus(desktop, terminal, "foot");
    ASSERT_TRUE(test::waitUntil([&] { return ::access(received.c_str(), F_OK) == 0; }, 20))
        << "the terminal's program never started: " << terminal.standardError();
    WaylandPasteKeystroke keys(socketOf(desktop));
    const struct {
        const char* held;
        std::initializer_list<std::pair<std::uint32_t, const char*>> keys;
    } cases[] = {
        {"no key", {}},
        {"Alt and Shift", {{KEY_LEFTALT, XKB_MOD_NAME_ALT}, {KEY_LEFTSHIFT, XKB_MOD_NAME_SHIFT}}},
        {"Control", {{KEY_RIGHTCTRL, XKB_MOD_NAME_CTRL}}},
    };
    std::string expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("the user holds ") + c.held);
        HeldKeys held(socketOf(desktop), "us", c.keys);
        keys.post();
        expected += text;
        EXPECT_TRUE(test::waitUntil([&] { return test::readFile(received).size() >= expected.size(); }, 20));
        EXPECT_EQ(test::readFile(received), expected);
    }
}

// The key at the place of the ANSI Y (virtual code 16) types "z" in the "de" layout.
TEST(WaylandKeyboard, TypesTheUsersLayoutEvenAfterAPaste) {
    WaylandDesktop desktop;
    // sway gives each new keyboard its configured layout first, the paste's too.
    ASSERT_TRUE(test::run({"swaymsg", "input type:keyboard xkb_layout de"}, desktop.environment()).ok());
    WaylandKeyboard keyboard(nullptr, socketOf(desktop));
    HeldKeys user(socketOf(desktop), "de", {{KEY_LEFTSHIFT, XKB_MOD_NAME_SHIFT}});
    EXPECT_EQ(keyboard.layoutCharacters(16), "z");
    WaylandPasteKeystroke keys(socketOf(desktop));
    keys.post();
    EXPECT_EQ(keyboard.layoutCharacters(16), "z");
}

}  // namespace
}  // namespace zelvo::linux_platform
