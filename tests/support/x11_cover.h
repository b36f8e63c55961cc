#pragma once
#include <string>
#include <vector>

namespace zelvo::test {

// A client of the test's own that puts override-redirect windows on the screen and holds
// grabs, as a screen locker or a popup menu does; all of it is undone, and the server
// has seen that, when the client goes.
class XCover {
public:
    explicit XCover(const std::string& display);  // throws when the display does not open
    ~XCover();
    XCover(const XCover&) = delete;
    XCover& operator=(const XCover&) = delete;

    int screenWidth() const;
    int screenHeight() const;
    // Mapped once this returns. An input-only window draws nothing, as a compositor's
    // guard windows do.
    void map(int x, int y, int width, int height, bool inputOnly = false);
    // Moves and resizes the window mapped last; done once this returns.
    void configure(int x, int y, int width, int height);
    // Both grabs made, as a menu that opens or a locker makes them.
    bool grabKeyboardAndPointer();
    // A passive grab of the key on the root, as the daemon makes for an ordinary-key
    // hotkey: while the key is down this client holds the keyboard.
    void grabKey(int keycode);

private:
    void* display_;
    std::vector<unsigned long> windows_;
};

}  // namespace zelvo::test
