#pragma once
// Reading a window as a person reads it: where it is, and the words it shows, by
// optical character recognition (tesseract) of the screen.
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/x11_input.h"

namespace zelvo::test {

// The shown top-level window with exactly this title: its id and its area on screen
// (without the window manager's frame).
struct ShownWindow {
    std::string id;
    XInput::Rect area;
};
std::optional<ShownWindow> shownWindow(const Environment& desktop, const std::string& title);
// The shown alert or notice (titled "Zelvo") that reads each of these words (compared as
// lettersOf the words read).
std::optional<ShownWindow> shownAlert(const Environment& desktop, const std::vector<std::string>& words);
// The id of the window that has the focus, "" when none.
std::string activeWindow(const Environment& desktop);

struct ScreenWord {
    std::string text;
    XInput::Rect box;  // on screen
};
// The words in the area of the screen.
std::vector<ScreenWord> readWords(const Environment& desktop, XInput::Rect area);
// The area read as one line of text, trimmed; when characters are given, as made of only those.
std::string readLine(const Environment& desktop, XInput::Rect area, const std::string& characters = "");

// Letters, digits and "+" only: what is compared of recognised text, which may turn an
// ellipsis into dots or add a stray mark for a symbol.
std::string lettersOf(const std::string& text);

// Saves the area of the screen (the window's frame included when it is given).
void saveScreenArea(const Environment& desktop, XInput::Rect area, const std::string& pngPath);

}  // namespace zelvo::test
