/*
 * Tells whether a screen locker holds the display, by two signs together: shown override-redirect
 * windows cover the whole screen, and other clients hold both keyboard and pointer. X11ScreenCover
 * keeps a picture of the root's children, read once by follow() and then updated by handle() from
 * events and by collectReplies() from late answers. locked() asks that picture first and goes to
 * the server, on its own connection, unless the picture rules a cover out. What the picture
 * doesn't know yet therefore counts as covering: a wrong yes costs a server check, while a wrong
 * no would hide a lock.
 */
#include "platform/x11/x11_screen_lock.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/x11/x11_xcb.h"

namespace zelvo::linux_platform {

namespace {

using x11::Reply;

struct Area {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
};

// Cell by cell of the grid that the areas' edges draw, each cell wholly inside an area
// or wholly outside all.
bool coverScreen(const std::vector<Area>& areas, int width, int height) {
    if (areas.empty() || width <= 0 || height <= 0) return false;
    // The screen's own edges are in the grid, so a strip that no area reaches still makes a cell
    // and is found uncovered.
    std::vector<int> xs{0, width}, ys{0, height};
    for (const auto& area : areas) {
        // Clamping keeps the grid on the screen: an area wholly off it adds edges equal to 0 or
        // the width, which the unique step below removes.
        xs.push_back(std::clamp(area.left, 0, width));
        xs.push_back(std::clamp(area.right, 0, width));
        ys.push_back(std::clamp(area.top, 0, height));
        ys.push_back(std::clamp(area.bottom, 0, height));
    }
    for (auto* edges : {&xs, &ys}) {
        std::sort(edges->begin(), edges->end());
        edges->erase(std::unique(edges->begin(), edges->end()), edges->end());
    }
    // Two 100x100 windows side by side on a 200x100 screen give xs 0, 100, 200 and ys 0, 100, so
    // two cells, tested at (0,0) and (100,0). If the second window began at 101, the cell from 100
    // to 101 would be in neither, and the answer false.
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
        for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
            // The top left corner speaks for the whole cell, since no area's edge runs through the
            // inside of one.
            const int x = xs[i], y = ys[j];
            const bool covered = std::any_of(areas.begin(), areas.end(), [&](const Area& area) {
                return area.left <= x && x < area.right && area.top <= y && y < area.bottom;
            });
            if (!covered) return false;
        }
    }
    return true;
}

// The root's children as the server has them now, and the root's size; nullopt when
// the root cannot be asked. A child gone while it was asked is left out.
struct RootChild {
    xcb_window_t id = 0;
    int x = 0, y = 0, width = 0, height = 0, border = 0;
    bool overrideRedirect = false;
    std::uint8_t mapState = XCB_MAP_STATE_UNMAPPED;
    bool inputOnly = false;
};
struct RootWindows {
    int width = 0, height = 0;
    std::vector<RootChild> children;
};

// Requests go out in batches before any reply is awaited, so the wait is about two round trips
// however many children there are, not two for each child.
std::optional<RootWindows> readRootWindows(xcb_connection_t* c, xcb_window_t root) {
    auto treeCookie = xcb_query_tree(c, root);
    auto rootCookie = xcb_get_geometry(c, root);
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, treeCookie, nullptr));
    Reply<xcb_get_geometry_reply_t> screen(xcb_get_geometry_reply(c, rootCookie, nullptr));
    if (!tree || !screen) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const auto count = static_cast<std::size_t>(xcb_query_tree_children_length(tree.get()));
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
    std::vector<xcb_get_geometry_cookie_t> geometryCookies;
    for (std::size_t i = 0; i < count; ++i) {
        attributeCookies.push_back(xcb_get_window_attributes(c, children[i]));
        geometryCookies.push_back(xcb_get_geometry(c, children[i]));
    }
    RootWindows windows{screen->width, screen->height, {}};
    // Replies are taken in the order of the requests; the index ties each pair to its child.
    for (std::size_t i = 0; i < count; ++i) {
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, attributeCookies[i], nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookies[i], nullptr));
        if (!attributes || !geometry) continue;
        windows.children.push_back({children[i], geometry->x, geometry->y, geometry->width, geometry->height,
                                    geometry->border_width, attributes->override_redirect != 0,
                                    attributes->map_state, attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY});
    }
    return windows;
}

// X gives a window's position as the outer corner of its border and its size without the border,
// so the border counts twice: 1918x1078 at (0,0) with border 1 reaches 1920x1080.
Area areaOf(int x, int y, int width, int height, int border) {
    return {x, y, x + width + 2 * border, y + height + 2 * border};
}

// Lockers show themselves (an input-only window draws nothing) over the whole screen,
// one window for it or one per monitor, kept out of the window manager's hands.
bool coveredByOverrideRedirect(xcb_connection_t* c, xcb_window_t root) {
    const auto windows = readRootWindows(c, root);
    if (!windows) return false;
    std::vector<Area> areas;
    for (const auto& w : windows->children)
        if (w.overrideRedirect && w.mapState == XCB_MAP_STATE_VIEWABLE && !w.inputOnly)
            areas.push_back(areaOf(w.x, w.y, w.width, w.height, w.border));
    return coverScreen(areas, windows->width, windows->height);
}

// Asked as of a time long past, a grab is refused as InvalidTime unless another client
// holds the device (AlreadyGrabbed is decided first), so the probe takes the devices
// from no one; a grab that is made all the same is let go at once.
constexpr xcb_timestamp_t kLongAgo = 1;

// True only when both devices are held elsewhere; a grab of one alone, or a missing reply, gives
// false.
bool grabbedByOthers(xcb_connection_t* c, xcb_window_t root) {
    auto keyboardCookie = xcb_grab_keyboard(c, 0, root, kLongAgo, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    auto pointerCookie = xcb_grab_pointer(c, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE,
                                          XCB_NONE, kLongAgo);
    Reply<xcb_grab_keyboard_reply_t> keyboard(xcb_grab_keyboard_reply(c, keyboardCookie, nullptr));
    Reply<xcb_grab_pointer_reply_t> pointer(xcb_grab_pointer_reply(c, pointerCookie, nullptr));
    const auto made = [](const auto& reply) { return reply && reply->status == XCB_GRAB_STATUS_SUCCESS; };
    if (made(keyboard)) xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    if (made(pointer)) xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    // No reply is awaited after the ungrabs, so without the flush they could sit in the buffer
    // while the grab stays in force.
    xcb_flush(c);
    // Frozen also means another client's grab: the device is held still by it.
    const auto held = [](const auto& reply) {
        return reply &&
               (reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED || reply->status == XCB_GRAB_STATUS_FROZEN);
    };
    return held(keyboard) && held(pointer);
}

}  // namespace

// Starts the picture over on this connection and returns the number that stopFollowing() wants, or
// 0 if the root can't be read, which leaves an earlier following as it was. The event mask set
// here replaces whatever this client had selected on the root before.
std::uint64_t X11ScreenCover::follow(xcb_connection_t* c, xcb_window_t root) {
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    // Read after the selection: what changes meanwhile also comes as events, applied later
    // in order, so the picture ends up the server's.
    const auto read = readRootWindows(c, root);
    if (!read) return 0;
    std::map<xcb_window_t, Window> windows;
    for (const auto& w : read->children)
        windows[w.id] = {w.x, w.y, w.width, w.height, w.border, w.overrideRedirect,
                         w.mapState != XCB_MAP_STATE_UNMAPPED, true, w.inputOnly};
    // Locked only after the round trips, so a mayCover() on another thread doesn't wait for the
    // server.
    std::lock_guard lock(mutex_);
    c_ = c;
    root_ = root;
    screenWidth_ = read->width;
    screenHeight_ = read->height;
    windows_ = std::move(windows);
    classAsked_.clear();
    unsent_ = false;
    // Counted up before use, so each following has a new number and 0 is left to mean none.
    following_ = ++follows_;
    return following_;
}

// Needs mutex_ held by the caller. The notices don't tell whether a window is input-only, so the
// server is asked without waiting; collectReplies() sends the request and takes the answer. An
// older request for the same id is discarded, so that its answer can't be taken for the new
// window's.
void X11ScreenCover::askClass(xcb_window_t window) {
    if (auto asked = classAsked_.find(window); asked != classAsked_.end())
        xcb_discard_reply(c_, asked->second.sequence);
    classAsked_[window] = xcb_get_window_attributes(c_, window);
    unsent_ = true;
}

void X11ScreenCover::handle(const xcb_generic_event_t& event) {
    std::lock_guard lock(mutex_);
    // Without a following there is no picture to update, and root_ may be out of date.
    if (!following_) return;
    // Only the root's children count; the root's own size comes as its configure notices.
    const auto known = [&](xcb_window_t window) -> Window* {
        auto found = windows_.find(window);
        return found == windows_.end() ? nullptr : &found->second;
    };
    switch (event.response_type & 0x7f) {
    case XCB_CREATE_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_create_notify_event_t&>(event);
        // Events of other windows on this connection may come through here too; those not about
        // the root's children are passed over.
        if (e.parent != root_) return;
        // Entered as unmapped: a new window counts for nothing until its map notice.
        windows_[e.window] = {e.x, e.y, e.width, e.height, e.border_width, e.override_redirect != 0, false};
        askClass(e.window);
        return;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
        // A class request still open for the window is left in place; collectReplies() finds no
        // window for its answer and drops it.
        if (e.event == root_) windows_.erase(e.window);
        return;
    }
    case XCB_MAP_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_map_notify_event_t&>(event);
        if (Window* w = e.event == root_ ? known(e.window) : nullptr) {
            w->mapped = true;
            // Taken again here because a client may change the flag between creating the window
            // and mapping it.
            w->overrideRedirect = e.override_redirect != 0;
        }
        return;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_unmap_notify_event_t&>(event);
        if (Window* w = e.event == root_ ? known(e.window) : nullptr) w->mapped = false;
        return;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        // The root's size changes with the screen's, and coverScreen() must measure against the
        // new one.
        if (e.window == root_) {
            screenWidth_ = e.width;
            screenHeight_ = e.height;
        } else if (Window* w = e.event == root_ ? known(e.window) : nullptr) {
            w->x = e.x;
            w->y = e.y;
            w->width = e.width;
            w->height = e.height;
            w->border = e.border_width;
            w->overrideRedirect = e.override_redirect != 0;
            w->geometryKnown = true;
        }
        return;
    }
    // A child moved by its parent's resize gets this notice, which carries a position but no size.
    case XCB_GRAVITY_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_gravity_notify_event_t&>(event);
        if (Window* w = e.event == root_ ? known(e.window) : nullptr) {
            w->x = e.x;
            w->y = e.y;
        }
        return;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
        if (e.event != root_) return;
        // For example, a window manager has put the window into a frame: it is no longer the
        // root's child, and its later position would be relative to the frame.
        if (e.parent != root_) {
            windows_.erase(e.window);
            return;
        }
        // Its size and whether it is shown are not told: taken as shown, over the whole
        // screen, until its next configure notice.
        Window w{e.x, e.y, 0, 0, 0, e.override_redirect != 0, true};
        // With this unset, mayCover() says yes for the window if it is override-redirect, without
        // looking at the zero size above.
        w.geometryKnown = false;
        windows_[e.window] = w;
        askClass(e.window);
        return;
    }
    default:
        return;
    }
}

// Never waits: an answer not yet in is left for the next call, so this has to be called again as
// the connection is read.
void X11ScreenCover::collectReplies() {
    std::lock_guard lock(mutex_);
    // One flush sends all the requests that askClass() queued since the last call. After
    // stopFollowing() the flag is off and the map empty, so the null c_ isn't used.
    if (std::exchange(unsent_, false)) xcb_flush(c_);
    for (auto it = classAsked_.begin(); it != classAsked_.end();) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (!xcb_poll_for_reply(c_, it->second.sequence, &reply, &error)) {
            ++it;
            continue;
        }
        std::free(error);  // the window has gone: its destroy notice removes it
        Reply<xcb_get_window_attributes_reply_t> attributes(static_cast<xcb_get_window_attributes_reply_t*>(reply));
        // An error brings no reply, and the window may have been erased since; either way the
        // request is just forgotten.
        if (auto found = windows_.find(it->first); attributes && found != windows_.end())
            found->second.inputOnly = attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
        it = classAsked_.erase(it);
    }
}

// The number must be that of the current following, so a late call from an earlier follower can't
// wipe the picture of a newer one.
void X11ScreenCover::stopFollowing(std::uint64_t following) {
    std::lock_guard lock(mutex_);
    if (following == 0 || following != following_) return;
    following_ = 0;
    c_ = nullptr;
    windows_.clear();
    classAsked_.clear();
    unsent_ = false;
}

bool X11ScreenCover::mayCover() {
    std::lock_guard lock(mutex_);
    // Nothing is known without a following, so the server has to be asked.
    if (!following_) return true;
    std::vector<Area> areas;
    for (const auto& [id, w] : windows_) {
        // A class not yet answered counts as a window that shows, which can only lead to a
        // needless server check.
        if (!w.mapped || !w.overrideRedirect || w.inputOnly.value_or(false)) continue;
        if (!w.geometryKnown) return true;
        areas.push_back(areaOf(w.x, w.y, w.width, w.height, w.border));
    }
    return coverScreen(areas, screenWidth_, screenHeight_);
}

X11ScreenLock::X11ScreenLock(std::string display, std::shared_ptr<X11ScreenCover> cover)
    : display_(std::move(display)), cover_(std::move(cover)) {}

X11ScreenLock::~X11ScreenLock() = default;

// False also when the display can't be reached. Without a cover object, each call goes to the
// server.
bool X11ScreenLock::locked() {
    if (cover_ && !cover_->mayCover()) return false;
    std::lock_guard lock(mutex_);
    // Counts the calls that the cover did not settle, including those that then fail to connect.
    ++serverChecks_;
    if (!connection_ || !connection_->ok()) {
        connection_ = std::make_unique<x11::Connection>(display_);
        if (!connection_->ok() || !connection_->root()) {
            // Dropped so that the next call tries to connect again.
            connection_.reset();
            return false;
        }
    }
    xcb_connection_t* c = connection_->get();
    // The errors of windows that vanished while they were asked about.
    while (x11::Event event{xcb_poll_for_event(c)}) {
    }
    const xcb_window_t root = connection_->root();
    // The windows are checked first, so the grab probe is sent only when the screen is covered.
    return coveredByOverrideRedirect(c, root) && grabbedByOthers(c, root);
}

}  // namespace zelvo::linux_platform
