#pragma once
// Small helpers over XCB, shared by the clipboard and the paste keystroke. XCB rather
// than Xlib: its errors come back as values, where Xlib's default error handler ends
// the process (a requestor window that vanishes mid-transfer is an everyday event), and
// a connection belongs to one thread with no global state.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::linux_platform::x11 {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;
using Event = Reply<xcb_generic_event_t>;
using Clock = std::chrono::steady_clock;

// A connection with its default screen's root; empty display name: $DISPLAY.
class Connection {
public:
    explicit Connection(const std::string& display);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return c_ && !xcb_connection_has_error(c_); }
    xcb_connection_t* get() const { return c_; }
    xcb_window_t root() const { return root_; }

    std::vector<xcb_atom_t> atoms(const std::vector<std::string>& names, bool onlyIfExists = false);
    xcb_atom_t atom(const std::string& name, bool onlyIfExists = false) { return atoms({name}, onlyIfExists)[0]; }
    // Names of the atoms, in order; an atom the server does not know gives "".
    std::vector<std::string> names(const std::vector<xcb_atom_t>& atoms);
    xcb_window_t selectionOwner(xcb_atom_t selection);
    // An unmapped window that reports changes of its own properties.
    xcb_window_t createPropertyWindow();

    // The next event, or none once the deadline has passed or the connection broke.
    Event nextEvent(Clock::time_point deadline);

private:
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
};

struct Property {
    xcb_atom_t type = 0;
    std::uint8_t format = 8;
    std::string bytes;
};

// The whole value of a window's property (read in pieces when large), deleted once read
// when asked; none when the property or window does not exist.
std::optional<Property> readProperty(Connection& c, xcb_window_t window, xcb_atom_t property, bool remove);

// The 32-bit values of a property (atoms, windows), whatever its type.
std::vector<std::uint32_t> words(const Property& p);

// Server times wrap around after 49 days.
inline bool timeBefore(xcb_timestamp_t a, xcb_timestamp_t b) { return static_cast<std::int32_t>(a - b) < 0; }

}  // namespace zelvo::linux_platform::x11
