#pragma once
#include <string>

namespace zelvo::test {

// One Xlib connection for asking the X server about readiness. Kept apart so that
// Xlib's macros (None, Bool, Status) reach no other source.
class XProbe {
public:
    explicit XProbe(const std::string& display);  // throws when the display does not open
    ~XProbe();
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;

    bool selectionHasOwner(const std::string& selection);
    // A window manager following the EWMH names its check window on the root.
    bool windowManagerRunning();
    // Whether a window mapped now gets managed (reparented) within a second: a window
    // manager announces itself before it manages windows.
    bool windowGetsManaged();

private:
    void* display_;
};

}  // namespace zelvo::test
