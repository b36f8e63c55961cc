#include "platform/x11/x11_screen_lock.h"

#include <xcb/xcb.h>

#include <algorithm>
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
    std::vector<int> xs{0, width}, ys{0, height};
    for (const auto& area : areas) {
        xs.push_back(std::clamp(area.left, 0, width));
        xs.push_back(std::clamp(area.right, 0, width));
        ys.push_back(std::clamp(area.top, 0, height));
        ys.push_back(std::clamp(area.bottom, 0, height));
    }
    for (auto* edges : {&xs, &ys}) {
        std::sort(edges->begin(), edges->end());
        edges->erase(std::unique(edges->begin(), edges->end()), edges->end());
    }
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
        for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
            const int x = xs[i], y = ys[j];
            const bool covered = std::any_of(areas.begin(), areas.end(), [&](const Area& area) {
                return area.left <= x && x < area.right && area.top <= y && y < area.bottom;
            });
            if (!covered) return false;
        }
    }
    return true;
}

// Lockers show themselves (an input-only window draws nothing) over the whole screen,
// one window for it or one per monitor, kept out of the window manager's hands.
bool coveredByOverrideRedirect(xcb_connection_t* c, xcb_window_t root) {
    auto treeCookie = xcb_query_tree(c, root);
    auto rootCookie = xcb_get_geometry(c, root);
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, treeCookie, nullptr));
    Reply<xcb_get_geometry_reply_t> screen(xcb_get_geometry_reply(c, rootCookie, nullptr));
    if (!tree || !screen) return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());

    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
    for (int i = 0; i < count; ++i) attributeCookies.push_back(xcb_get_window_attributes(c, children[i]));
    std::vector<xcb_get_geometry_cookie_t> geometryCookies;
    for (int i = 0; i < count; ++i) {
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, attributeCookies[static_cast<std::size_t>(i)], nullptr));
        if (attributes && attributes->override_redirect && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
            attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT)
            geometryCookies.push_back(xcb_get_geometry(c, children[i]));
    }
    std::vector<Area> areas;
    for (auto cookie : geometryCookies) {
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, cookie, nullptr));
        if (!geometry) continue;
        const int border = geometry->border_width;
        areas.push_back({geometry->x, geometry->y, geometry->x + geometry->width + 2 * border,
                         geometry->y + geometry->height + 2 * border});
    }
    return coverScreen(areas, screen->width, screen->height);
}

// Asked as of a time long past, a grab is refused as InvalidTime unless another client
// holds the device (AlreadyGrabbed is decided first), so the probe takes the devices
// from no one; a grab that is made all the same is let go at once.
constexpr xcb_timestamp_t kLongAgo = 1;

bool grabbedByOthers(xcb_connection_t* c, xcb_window_t root) {
    auto keyboardCookie = xcb_grab_keyboard(c, 0, root, kLongAgo, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    auto pointerCookie = xcb_grab_pointer(c, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE,
                                          XCB_NONE, kLongAgo);
    Reply<xcb_grab_keyboard_reply_t> keyboard(xcb_grab_keyboard_reply(c, keyboardCookie, nullptr));
    Reply<xcb_grab_pointer_reply_t> pointer(xcb_grab_pointer_reply(c, pointerCookie, nullptr));
    const auto made = [](const auto& reply) { return reply && reply->status == XCB_GRAB_STATUS_SUCCESS; };
    if (made(keyboard)) xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    if (made(pointer)) xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    xcb_flush(c);
    const auto held = [](const auto& reply) {
        return reply &&
               (reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED || reply->status == XCB_GRAB_STATUS_FROZEN);
    };
    return held(keyboard) && held(pointer);
}

}  // namespace

X11ScreenLock::X11ScreenLock(std::string display) : display_(std::move(display)) {}

X11ScreenLock::~X11ScreenLock() = default;

bool X11ScreenLock::locked() {
    std::lock_guard lock(mutex_);
    if (!connection_ || !connection_->ok()) {
        connection_ = std::make_unique<x11::Connection>(display_);
        if (!connection_->ok() || !connection_->root()) {
            connection_.reset();
            return false;
        }
    }
    xcb_connection_t* c = connection_->get();
    // The errors of windows that vanished while they were asked about.
    while (x11::Event event{xcb_poll_for_event(c)}) {
    }
    const xcb_window_t root = connection_->root();
    return coveredByOverrideRedirect(c, root) && grabbedByOthers(c, root);
}

}  // namespace zelvo::linux_platform
