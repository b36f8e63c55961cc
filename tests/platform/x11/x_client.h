#pragma once
#include <string>
#include <vector>

namespace zelvo::test {

// Another application on the display, on an Xlib connection of its own (kept apart so
// that Xlib's macros reach no other source): it owns a window holding the input focus
// that records the key presses it is given, and grabs keys as applications do.
class XClient {
public:
    explicit XClient(const std::string& display);  // throws when the display does not open
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    // A grab of the key with no modifiers on the root window, as another application's hotkey.
    void grabKey(int keycode);
    // As an open menu does; false when another client holds the keyboard.
    bool grabKeyboard();
    void ungrabKeyboard();

    struct Presses {
        std::vector<int> window;  // keycodes of the presses the focused window got
        std::vector<int> grab;    // and of those the grab above got
    };
    // The presses that came since the last call, including all the server had sent by now.
    Presses takePresses();

private:
    void* display_;
    unsigned long window_ = 0;
};

}  // namespace zelvo::test
