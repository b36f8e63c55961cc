#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zelvo::test {

// A test's hands and eyes on an X display: keys and clicks by XTest, and what the
// screen shows. Keys go by keycode, never by name (names move with the layout). Every
// call that injects returns once the server has the events.
class XInput {
public:
    explicit XInput(const std::string& display);  // throws when the display does not open or lacks XTEST
    ~XInput();
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    void keyDown(int keycode);
    void keyUp(int keycode);
    void tap(int keycode);
    // +k presses keycode k, -k releases it.
    void type(const std::vector<int>& keys);
    void click(int x, int y);
    // Wheel notches with the pointer at the point: down when positive, up when negative.
    void scroll(int x, int y, int notches);
    // Whether the server has the key down: it handles injected keys after the request
    // that injects them, so this tells when they have taken effect.
    bool keyIsDown(int keycode);

    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
    };
    // The bounding box of the pixels of this colour (0xRRGGBB, within a tolerance)
    // inside the area; width 0 when there are none.
    Rect findColour(Rect area, std::uint32_t rgb, int tolerance = 12);
    // Whether another client holds the keyboard grab (as an open menu does): keys sent
    // before then may go elsewhere.
    bool keyboardGrabbedByOther();
    // Whether a mapped window with this WM_CLASS class (or instance) is on screen.
    bool windowOfClassShown(const std::string& name);

private:
    void* display_;
};

}  // namespace zelvo::test
