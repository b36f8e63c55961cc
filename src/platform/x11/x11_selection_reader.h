#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/x11_xcb.h"

namespace zelvo::linux_platform::x11 {

// Asks a selection's owner (CLIPBOARD's, or PRIMARY's) for its data, on the caller's
// thread and a connection of its own.
class SelectionReader {
public:
    explicit SelectionReader(const std::string& display, const std::string& selection = "CLIPBOARD");

    bool ok() const { return conn_.ok() && window_; }
    xcb_atom_t utf8() const { return utf8_; }
    xcb_window_t owner() { return conn_.selectionOwner(selection_); }

    // The target's whole value (large ones by the incremental protocol); none when the
    // owner refuses it or does not answer in time, or not before the deadline.
    std::optional<Property> fetch(const std::string& target, Clock::time_point deadline = Clock::time_point::max());
    // The owner's targets in its order, meta-targets left out; none when it does not say.
    std::optional<std::vector<std::string>> targets(Clock::time_point deadline = Clock::time_point::max());

private:
    Event waitFor(const std::function<bool(const xcb_generic_event_t&)>& wanted, Clock::time_point deadline);
    std::optional<Property> abandon();

    Connection conn_;
    xcb_atom_t selection_ = 0, incr_ = 0, utf8_ = 0, property_ = 0;
    xcb_window_t window_ = 0;
};

}  // namespace zelvo::linux_platform::x11
