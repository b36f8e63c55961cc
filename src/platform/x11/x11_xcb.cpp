#include "platform/x11/x11_xcb.h"

#include <poll.h>

#include <algorithm>
#include <cstring>

namespace zelvo::linux_platform::x11 {

Connection::Connection(const std::string& display) {
    int screenNumber = 0;
    c_ = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
    if (!ok()) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (it.rem) root_ = it.data->root;
}

Connection::~Connection() {
    if (c_) xcb_disconnect(c_);
}

std::vector<xcb_atom_t> Connection::atoms(const std::vector<std::string>& names, bool onlyIfExists) {
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const auto& name : names)
        cookies.push_back(xcb_intern_atom(c_, onlyIfExists, static_cast<std::uint16_t>(name.size()), name.data()));
    std::vector<xcb_atom_t> result;
    for (auto cookie : cookies) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c_, cookie, nullptr));
        result.push_back(reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE});
    }
    return result;
}

std::vector<std::string> Connection::names(const std::vector<xcb_atom_t>& atoms) {
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    for (auto atom : atoms) cookies.push_back(xcb_get_atom_name(c_, atom));
    std::vector<std::string> result;
    for (auto cookie : cookies) {
        Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c_, cookie, nullptr));
        result.emplace_back(reply ? std::string(xcb_get_atom_name_name(reply.get()),
                                                static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())))
                                  : std::string());
    }
    return result;
}

xcb_window_t Connection::selectionOwner(xcb_atom_t selection) {
    Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection), nullptr));
    return reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
}

xcb_window_t Connection::createPropertyWindow() {
    const xcb_window_t window = xcb_generate_id(c_);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c_, 0, window, root_, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c_);
    return window;
}

Event Connection::nextEvent(Clock::time_point deadline) {
    for (;;) {
        if (auto* event = xcb_poll_for_event(c_)) return Event(event);
        if (!ok()) return nullptr;
        xcb_flush(c_);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return nullptr;
        pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left + 1, 60'000)));
    }
}

std::optional<Property> readProperty(Connection& c, xcb_window_t window, xcb_atom_t property, bool remove) {
    constexpr std::uint32_t kPieceWords = 1 << 20;  // 4 MiB a reply
    Property result;
    std::uint32_t offsetWords = 0;
    for (;;) {
        // The server deletes the property with the read that reaches its end.
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c.get(), xcb_get_property(c.get(), remove, window, property, XCB_GET_PROPERTY_TYPE_ANY, offsetWords,
                                      kPieceWords),
            nullptr));
        if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
        result.type = reply->type;
        result.format = reply->format ? reply->format : 8;
        const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
        result.bytes.append(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
        if (reply->bytes_after == 0) return result;
        offsetWords += static_cast<std::uint32_t>(length / 4);
    }
}

std::vector<std::uint32_t> words(const Property& p) {
    std::vector<std::uint32_t> result(p.format == 32 ? p.bytes.size() / 4 : 0);
    if (!result.empty()) std::memcpy(result.data(), p.bytes.data(), result.size() * 4);
    return result;
}

}  // namespace zelvo::linux_platform::x11
