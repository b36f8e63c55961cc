#include "platform/x11/x11_paste_keystroke.h"

#include <bitset>
#include <optional>
#include <utility>

#include "core/log.h"
#include "platform/desktop/terminal_names.h"
#include "platform/x11/x11_injected_keys.h"
#include "platform/x11/x11_xcb.h"

// Xlib last: its macros (None, Bool, Status) would clash with what comes before.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace zelvo::linux_platform {

namespace {

std::optional<std::pair<std::string, std::string>> wmClass(x11::Connection& c, xcb_window_t window) {
    const auto value = x11::readProperty(c, window, XCB_ATOM_WM_CLASS, false);
    if (!value || value->format != 8) return std::nullopt;
    const std::string& bytes = value->bytes;
    const auto split = bytes.find('\0');
    std::string instance = bytes.substr(0, split);
    std::string klass = split == std::string::npos ? std::string() : bytes.substr(split + 1);
    if (const auto end = klass.find('\0'); end != std::string::npos) klass.resize(end);
    return std::pair{std::move(instance), std::move(klass)};
}

// The class of the window the user types into: the window manager's active window,
// else the input focus or its nearest ancestor with a class (the focus is often a child
// window without one).
std::optional<std::pair<std::string, std::string>> focusedClass(x11::Connection& c, xcb_atom_t activeAtom) {
    if (activeAtom) {
        if (const auto active = x11::readProperty(c, c.root(), activeAtom, false)) {
            const auto windows = x11::words(*active);
            if (!windows.empty() && windows[0])
                if (auto found = wmClass(c, windows[0])) return found;
        }
    }
    x11::Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
    xcb_window_t window = focus ? focus->focus : xcb_window_t{XCB_WINDOW_NONE};
    if (window == XCB_INPUT_FOCUS_POINTER_ROOT) window = XCB_WINDOW_NONE;
    for (int depth = 0; window != XCB_WINDOW_NONE && window != c.root() && depth < 64; ++depth) {
        if (auto found = wmClass(c, window)) return found;
        x11::Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), window), nullptr));
        window = tree ? tree->parent : xcb_window_t{XCB_WINDOW_NONE};
    }
    return std::nullopt;
}

// The modifier keys down now, by keycode, not keysym: under some layouts Right Alt is
// ISO_Level3_Shift.
std::bitset<256> heldModifiers(Display* d) {
    std::bitset<256> held;
    char keys[32];
    XQueryKeymap(d, keys);
    XModifierKeymap* map = XGetModifierMapping(d);
    if (!map) return held;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        const KeyCode key = map->modifiermap[i];
        if (key && (keys[key / 8] >> (key % 8) & 1)) held.set(key);
    }
    XFreeModifiermap(map);
    return held;
}

// The keymap's key for the keysym, else the key in the usual place (a layout without
// Latin letters still has a V key that applications take for Control+V).
KeyCode keyFor(Display* d, KeySym sym, KeyCode usual) {
    const KeyCode key = XKeysymToKeycode(d, sym);
    return key ? key : usual;
}

}  // namespace

bool isTerminalClass(std::string instance, std::string klass) {
    return isTerminalName(instance) || isTerminalName(klass);
}

void X11PasteKeystroke::report(const std::string& problem) {
    if (problem == reported_) return;
    reported_ = problem;
    log("ERROR: paste keystroke: " + problem);
}

X11PasteKeystroke::X11PasteKeystroke(std::string display, X11InjectedKeys* injected)
    : display_(std::move(display)), injected_(injected) {}

X11PasteKeystroke::~X11PasteKeystroke() {
    if (keys_) XCloseDisplay(keys_);
}

bool X11PasteKeystroke::focusedWindowIsTerminal() {
    if (!focus_ || !focus_->ok()) {
        focus_ = std::make_unique<x11::Connection>(display_);
        activeAtom_ = 0;
    }
    if (!focus_->ok()) return false;
    // None until a window manager has made it.
    if (!activeAtom_) activeAtom_ = focus_->atom("_NET_ACTIVE_WINDOW", true);
    const auto found = focusedClass(*focus_, activeAtom_);
    return found && isTerminalClass(found->first, found->second);
}

bool X11PasteKeystroke::post() {
    const bool terminal = focusedWindowIsTerminal();
    if (!keys_) keys_ = XOpenDisplay(display_.empty() ? nullptr : display_.c_str());
    Display* d = keys_;
    if (!d) {
        report("cannot connect to the X display");
        return false;
    }
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    const bool sent = XTestQueryExtension(d, &eventBase, &errorBase, &major, &minor);
    if (!sent) {
        report("the X server offers no XTest extension");
    } else {
        // The connection outlives a change of layout: what the server announced of one
        // before the query's answer is taken in before any key is looked up.
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
        }
        const KeyCode control = keyFor(d, XK_Control_L, 37);
        const KeyCode shift = keyFor(d, XK_Shift_L, 50);
        const KeyCode v = keyFor(d, XK_v, 55);
        const std::bitset<256> held = heldModifiers(d);
        // Letting go of the held keys is the daemon's doing, not the user's: the tap is
        // told of those keys as well.
        std::bitset<256> injected = held;
        injected.set(control).set(v);
        if (terminal) injected.set(shift);
        if (injected_) injected_->begin(injected);
        for (std::size_t key = 0; key < held.size(); ++key)
            if (held[key]) XTestFakeKeyEvent(d, static_cast<unsigned>(key), False, CurrentTime);
        XTestFakeKeyEvent(d, control, True, CurrentTime);
        if (terminal) XTestFakeKeyEvent(d, shift, True, CurrentTime);
        XTestFakeKeyEvent(d, v, True, CurrentTime);
        XTestFakeKeyEvent(d, v, False, CurrentTime);
        if (terminal) XTestFakeKeyEvent(d, shift, False, CurrentTime);
        XTestFakeKeyEvent(d, control, False, CurrentTime);
        // Once the server has handled every key.
        XSync(d, False);
        if (injected_) injected_->end();
        reported_.clear();
    }
    return sent;
}

}  // namespace zelvo::linux_platform
