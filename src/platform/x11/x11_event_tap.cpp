#include "platform/x11/x11_event_tap.h"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

// The XInput 2 wire structures: XCB's XInput binding (libxcb-xinput) is not among the
// project's packages, and libXi would bring Xlib and its process-wide error handling.
#include <X11/extensions/XI2.h>
#include <X11/extensions/XI2proto.h>

#include "platform/key_codes.h"
#include "platform/x11/x11_injected_keys.h"
#include "platform/x11/x11_key_state.h"
#include "platform/xkb/xkb_keycodes.h"
#include "platform/x11/x11_modifier_map.h"
#include "platform/x11/x11_screen_lock.h"
#include "platform/x11/x11_xcb.h"

namespace zelvo::linux_platform {

namespace {

using platform::GrabPolicy;
using platform::KeyEvent;
using x11::Clock;

template <class T>
using Owned = x11::Reply<T>;

xcb_extension_t xinputExtension = {"XInputExtension", 0};

// A menu that is closing may still hold the keyboard for a moment.
constexpr auto kKeyboardGrabRetry = std::chrono::milliseconds(50);
constexpr int kKeyboardGrabAttempts = 40;

// xcb_send_request wants two spare iovecs in front of the request's own.
unsigned int sendXInput(xcb_connection_t* c, std::uint8_t minor, void* request, std::size_t size, bool hasReply) {
    iovec parts[3] = {};
    parts[2].iov_base = request;
    parts[2].iov_len = size;
    xcb_protocol_request_t info{1, &xinputExtension, minor, static_cast<std::uint8_t>(hasReply ? 0 : 1)};
    return xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &info);
}

bool succeeded(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    Owned<xcb_generic_error_t> error(xcb_request_check(c, cookie));
    return !error;
}

}  // namespace

struct X11EventTap::Session {
    ~Session() {
        if (cover) cover->stopFollowing(following);
    }

    std::unique_ptr<x11::Connection> events, grabber;
    xcb_connection_t* c = nullptr;      // raw events
    xcb_connection_t* grabs = nullptr;  // grabs, and the core key events they bring
    xcb_window_t root = 0;
    std::uint8_t xinputOpcode = 0;
    ModifierMap modifiers;
    KeyStateTracker keys{modifiers};
    std::shared_ptr<X11ScreenCover> cover;
    std::uint64_t following = 0;  // cover's number for this connection

    GrabPolicy policy;
    std::optional<xcb_keycode_t> grabbedKey;
    std::vector<std::uint16_t> grabbedStates;
    bool keyboardGrabbed = false;
    int keyboardAttemptsLeft = 0;
    Clock::time_point nextKeyboardAttempt;

    // While the daemon injects keys: no grab in force, and those keys' raw events dropped.
    bool grabsSuspended = false;
    X11InjectedKeys::Keycodes injectedKeys;
    std::uint64_t injectionSerial = 0;

    Outcome open(const std::string& display);
    Outcome selectRawKeys();
    bool readModifierMap();
    void readKeyState();
    void apply(const GrabPolicy& wanted);
    void releaseGrabs();
    void follow(const X11InjectedKeys::State& injection, const std::function<bool(const KeyEvent&)>& callback);
    void attemptKeyboardGrab();
    void retryKeyboardGrabIfDue();
    int millisecondsToNextAttempt() const;
    void handle(const xcb_generic_event_t& event, const std::function<bool(const KeyEvent&)>& callback);
};

Outcome X11EventTap::Session::open(const std::string& display) {
    events = std::make_unique<x11::Connection>(display);
    if (!events->ok() || !events->root()) return fail("the X display does not open");
    c = events->get();
    root = events->root();
    if (auto selected = selectRawKeys(); !selected) return selected;
    grabber = std::make_unique<x11::Connection>(display);
    if (!grabber->ok()) return fail("a second connection to the X display does not open");
    grabs = grabber->get();
    if (!readModifierMap()) return fail("the X server does not tell its keyboard mapping");
    readKeyState();
    if (cover) following = cover->follow(c, root);
    return {};
}

Outcome X11EventTap::Session::selectRawKeys() {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xinputExtension);
    if (!extension || !extension->present) return fail("the X server offers no XInput extension");
    xinputOpcode = extension->major_opcode;

    // Announcing 2.2 also gets raw events while another client grabs the keyboard.
    xXIQueryVersionReq query{};
    query.length = sizeof query / 4;
    query.major_version = 2;
    query.minor_version = 2;
    xcb_generic_error_t* error = nullptr;
    Owned<xXIQueryVersionReply> version(static_cast<xXIQueryVersionReply*>(
        xcb_wait_for_reply(c, sendXInput(c, X_XIQueryVersion, &query, sizeof query, true), &error)));
    std::free(error);
    if (!version || version->major_version < 2) return fail("the X server offers no XInput 2");

    struct {
        xXISelectEventsReq request;
        xXIEventMask mask;
        std::uint8_t bits[4];
    } select{};
    static_assert(sizeof select == sz_xXISelectEventsReq + sizeof(xXIEventMask) + 4);
    select.request.length = sizeof select / 4;
    select.request.win = root;
    select.request.num_masks = 1;
    // Master devices only: selecting all devices would report every key twice.
    select.mask.deviceid = XIAllMasterDevices;
    select.mask.mask_len = 1;
    XISetMask(select.bits, XI_RawKeyPress);
    XISetMask(select.bits, XI_RawKeyRelease);
    if (!succeeded(c, {sendXInput(c, X_XISelectEvents, &select, sizeof select, false)}))
        return fail("the X server refuses raw key events");
    return {};
}

bool X11EventTap::Session::readModifierMap() {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
    auto mappingCookie = xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count));
    auto modifiersCookie = xcb_get_modifier_mapping(c);
    Owned<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(c, mappingCookie, nullptr));
    Owned<xcb_get_modifier_mapping_reply_t> modmap(xcb_get_modifier_mapping_reply(c, modifiersCookie, nullptr));
    if (!mapping || !modmap) return false;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int symCount = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
    const int perKey = mapping->keysyms_per_keycode;
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(modmap.get());
    const int perModifier = modmap->keycodes_per_modifier;

    std::vector<ModifierMap::Key> keyList(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        keyList[i].keycode = static_cast<std::uint8_t>(first + i);
        for (int level = 0; level < perKey && i * perKey + level < symCount; ++level)
            keyList[i].keysyms.push_back(syms[i * perKey + level]);
    }
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int i = 0; i < perModifier; ++i) {
            const int key = keycodes[modifier * perModifier + i];
            if (key >= first && key - first < count) keyList[key - first].modifiers |= 1u << modifier;
        }
    modifiers = ModifierMap(keyList);
    return true;
}

void X11EventTap::Session::readKeyState() {
    auto keymapCookie = xcb_query_keymap(c);
    auto pointerCookie = xcb_query_pointer(c, root);
    if (Owned<xcb_query_keymap_reply_t> keymap{xcb_query_keymap_reply(c, keymapCookie, nullptr)}) {
        for (std::uint32_t key = 8; key < 256; ++key)
            if (keymap->keys[key / 8] & (1u << (key % 8))) keys.setDown(key);
    }
    if (Owned<xcb_query_pointer_reply_t> pointer{xcb_query_pointer_reply(c, pointerCookie, nullptr)})
        keys.setCapsLock((pointer->mask & XCB_MOD_MASK_LOCK) != 0);
}

void X11EventTap::Session::apply(const GrabPolicy& wanted) {
    policy = wanted;
    if (grabsSuspended) return;  // put in force once the injection is over
    std::vector<xcb_void_cookie_t> requests;
    if (grabbedKey) requests.push_back(xcb_ungrab_key_checked(grabs, *grabbedKey, root, XCB_MOD_MASK_ANY));
    grabbedKey = wanted.keyCode ? xKeycodeForVirtual(*wanted.keyCode) : std::nullopt;
    // Each core state in which the keys down give exactly the wanted flags, as the tap
    // reports them to the logic.
    grabbedStates = grabbedKey ? modifiers.statesFor(wanted.modifiers) : std::vector<std::uint16_t>{};
    for (std::uint16_t state : grabbedStates)
        requests.push_back(
            xcb_grab_key_checked(grabs, 0, root, state, *grabbedKey, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    // BadAccess when another client holds the key: it then simply is not swallowed.
    for (auto request : requests) succeeded(grabs, request);

    if (!wanted.wholeKeyboard) {
        if (keyboardGrabbed) succeeded(grabs, xcb_ungrab_keyboard_checked(grabs, XCB_CURRENT_TIME));
        keyboardGrabbed = false;
        keyboardAttemptsLeft = 0;
    } else if (!keyboardGrabbed) {
        keyboardAttemptsLeft = kKeyboardGrabAttempts;
        attemptKeyboardGrab();
    }
}

void X11EventTap::Session::releaseGrabs() {
    // The active grab may also be the key grab's, which X activates while its key is held.
    std::vector<xcb_void_cookie_t> requests{xcb_ungrab_keyboard_checked(grabs, XCB_CURRENT_TIME)};
    // A key grab would also take an injected key that happens to be the hotkey.
    if (grabbedKey) requests.push_back(xcb_ungrab_key_checked(grabs, *grabbedKey, root, XCB_MOD_MASK_ANY));
    // Waiting for each answer: the server has released them before anything is injected.
    for (auto request : requests) succeeded(grabs, request);
    grabbedKey.reset();
    keyboardGrabbed = false;
    keyboardAttemptsLeft = 0;
}

void X11EventTap::Session::follow(const X11InjectedKeys::State& injection,
                                  const std::function<bool(const KeyEvent&)>& callback) {
    if (injection.injecting) {
        injectedKeys |= injection.keys;
        if (!grabsSuspended) releaseGrabs();
        grabsSuspended = true;
    } else if (grabsSuspended) {
        // The injection is over at the server: after a round trip the raw events of its
        // keys are all in, and are dropped like those before.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        while (Owned<xcb_generic_event_t> event{xcb_poll_for_event(c)}) handle(*event, callback);
        injectedKeys.reset();
        grabsSuspended = false;
        apply(policy);
    }
    injectionSerial = injection.serial;
}

void X11EventTap::Session::attemptKeyboardGrab() {
    auto cookie = xcb_grab_keyboard(grabs, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    Owned<xcb_grab_keyboard_reply_t> reply(xcb_grab_keyboard_reply(grabs, cookie, nullptr));
    const bool busy =
        reply && (reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED || reply->status == XCB_GRAB_STATUS_FROZEN);
    keyboardGrabbed = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    if (keyboardGrabbed || !busy || --keyboardAttemptsLeft <= 0) {
        keyboardAttemptsLeft = 0;
        return;
    }
    nextKeyboardAttempt = Clock::now() + kKeyboardGrabRetry;
}

void X11EventTap::Session::retryKeyboardGrabIfDue() {
    if (keyboardAttemptsLeft > 0 && Clock::now() >= nextKeyboardAttempt) attemptKeyboardGrab();
}

int X11EventTap::Session::millisecondsToNextAttempt() const {
    if (keyboardAttemptsLeft <= 0) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextKeyboardAttempt - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

void X11EventTap::Session::handle(const xcb_generic_event_t& event,
                                  const std::function<bool(const KeyEvent&)>& callback) {
    switch (event.response_type & 0x7f) {
    case XCB_GE_GENERIC: {
        // Raw events end within the 32 bytes where XCB puts them unchanged.
        const auto& raw = reinterpret_cast<const xXIRawEvent&>(event);
        if (raw.extension != xinputOpcode) return;
        // Neither the logic nor the key state hears of the daemon's own keys: a modifier
        // the user holds stays down for both, though the paste let go of it at the server.
        if (raw.detail < injectedKeys.size() && injectedKeys.test(raw.detail)) return;
        std::optional<KeyEvent> key;
        if (raw.evtype == XI_RawKeyPress)
            key = keys.press(raw.detail);
        else if (raw.evtype == XI_RawKeyRelease)
            key = keys.release(raw.detail);
        // The answer cannot keep an event from others on X: the grabs decide that.
        if (key) callback(*key);
        return;
    }
    case XCB_MAPPING_NOTIFY: {
        const auto& notify = reinterpret_cast<const xcb_mapping_notify_event_t&>(event);
        if (notify.request == XCB_MAPPING_POINTER) return;
        if (readModifierMap() && grabbedKey && modifiers.statesFor(policy.modifiers) != grabbedStates) apply(policy);
        return;
    }
    default:
        // The root's structure notices; errors of requests nobody waits for.
        if (cover) cover->handle(event);
        return;
    }
}

Result<std::unique_ptr<X11EventTap>> X11EventTap::open(const std::string& display, X11InjectedKeys* injected,
                                                       std::shared_ptr<X11ScreenCover> cover) {
    auto session = std::make_unique<Session>();
    session->cover = std::move(cover);
    if (auto opened = session->open(display); !opened) return fail(opened.error());
    std::unique_ptr<X11EventTap> tap(new X11EventTap(std::move(session), injected));
    if (!tap->worker_.ok()) return fail(std::string("no event descriptor: ") + std::strerror(tap->worker_.error()));
    return tap;
}

X11EventTap::X11EventTap(std::unique_ptr<Session> session, X11InjectedKeys* injected)
    : x_(std::move(session)), injected_(injected) {}

X11EventTap::~X11EventTap() = default;

void X11EventTap::setGrabPolicy(const GrabPolicy& policy) {
    {
        std::lock_guard lock(mutex_);
        pending_ = policy;
        ++requested_;
    }
    worker_.wake();
}

bool X11EventTap::waitUntilPolicyApplied(double timeoutSeconds) {
    std::unique_lock lock(mutex_);
    const std::uint64_t wanted = requested_;
    return appliedChanged_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                    [&] { return applied_.load() >= wanted || worker_.stopping(); });
}

void X11EventTap::stop() { worker_.stop(); }

void X11EventTap::run(std::function<bool(const KeyEvent&)> callback) {
    Session& x = *x_;
    std::optional<std::uint64_t> heldBack;  // a policy answered once the injection is over
    struct Attachment {
        X11InjectedKeys* keys;
        ~Attachment() {
            if (keys) keys->detach();
        }
    } attachment{injected_};
    // Once run() is over nobody reads the connection: the cover no longer knows.
    struct Unfollow {
        Session& x;
        ~Unfollow() {
            if (x.cover) x.cover->stopFollowing(std::exchange(x.following, 0));
        }
    } unfollow{x};
    if (injected_) injected_->attach([this] { worker_.wake(); });
    for (;;) {
        std::optional<GrabPolicy> policy;
        std::uint64_t requested = 0;
        {
            std::lock_guard lock(mutex_);
            if (worker_.stopping()) return;
            policy = std::exchange(pending_, std::nullopt);
            requested = requested_;
        }
        if (policy) {
            // The map as it is now, should a change not have been announced yet.
            x.readModifierMap();
            x.apply(*policy);
            heldBack = requested;
        }
        if (injected_) {
            if (const auto injection = injected_->state(); injection.serial != x.injectionSerial) {
                x.follow(injection, callback);
                injected_->applied(injection.serial);
            }
        }
        if (heldBack && !x.grabsSuspended) {
            // Keys that reached the server before the policy go to the callback before it
            // counts as applied: a capture started by a key must not capture that key.
            std::free(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr));
            while (Owned<xcb_generic_event_t> event{xcb_poll_for_event(x.c)}) x.handle(*event, callback);
            {
                std::lock_guard lock(mutex_);
                applied_.store(*std::exchange(heldBack, std::nullopt));
            }
            appliedChanged_.notify_all();
        }
        x.retryKeyboardGrabIfDue();
        // Replies waited for above may have queued events without the sockets showing it.
        while (Owned<xcb_generic_event_t> event{xcb_poll_for_event(x.c)}) x.handle(*event, callback);
        if (x.cover) x.cover->collectReplies();
        // The core key events of the grabs: the raw events already told of them.
        while (Owned<xcb_generic_event_t> event{xcb_poll_for_event(x.grabs)}) {
        }
        if (xcb_connection_has_error(x.c) || xcb_connection_has_error(x.grabs)) return;

        pollfd fds[3] = {{xcb_get_file_descriptor(x.c), POLLIN, 0},
                         {xcb_get_file_descriptor(x.grabs), POLLIN, 0},
                         worker_.wakeEntry()};
        if (::poll(fds, 3, x.millisecondsToNextAttempt()) < 0 && errno != EINTR) return;
        worker_.takeWakes(fds[2]);
    }
}

}  // namespace zelvo::linux_platform
