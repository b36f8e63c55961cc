#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::platform {

// A form as the logic builds it and the platform shows it: a two-column grid of rows,
// each control known by its name. The platform sends the user's actions back; setting a
// control's state from the program never sends one.

enum class ControlKind {
    label,         // one line of text
    hint,          // wrapping small text
    pushButton,
    symbolButton,  // a borderless button showing only a symbol
    checkBox,
    popUp,
    symbol,        // an image of a symbol
    progressBar,   // determinate, from minimum to maximum
    stack,         // its children side by side
};

// What working a control does.
enum class FormAction {
    none,
    hotkeyButtonClicked,
    clearHotkey,
    grantAccessibility,
    askToTypeAgain,
    languageChanged,
    showLanguageChanged,
    loginChanged,
    modelChanged,
    cancelDownload,
};

enum class Tint { none, secondaryLabel, tertiaryLabel, systemOrange };

// A run of an item's displayed title; a secondary run is in the secondary label colour.
struct TitleRun {
    std::string text;
    bool secondaryColor = false;
    bool operator==(const TitleRun&) const = default;
};

struct PopUpItem {
    std::string title;
    std::vector<TitleRun> styledTitle;  // shown instead of the plain title when not empty
    std::optional<std::string> representedObject;
    bool operator==(const PopUpItem&) const = default;
};

struct FormControl {
    ControlKind kind = ControlKind::label;
    std::string name;  // empty for a fixed piece of the layout nobody asks about
    std::string title;
    std::string symbol;  // a symbol name (see the status item's images)
    std::string symbolDescription;
    Tint tint = Tint::none;  // of a symbol, or of a text's colour
    FormAction action = FormAction::none;
    bool hidden = false;
    bool enabled = true;
    bool on = false;  // a check box's state
    bool smallControl = false;
    bool smallFont = false;
    bool monospacedDigits = false;
    double minimumWidth = 0;
    double fixedWidth = 0;
    double wrapWidth = 0;  // a hint's preferred maximum width
    std::vector<PopUpItem> items;
    int selectedIndex = -1;  // none: -1
    double value = 0, minimum = 0, maximum = 1;
    double spacing = 0;                 // between a stack's children
    std::vector<FormControl> children;  // a stack's, leading to trailing
    bool operator==(const FormControl&) const = default;
};

struct FormRow {
    std::optional<FormControl> label;  // none: an empty cell
    FormControl content;
    double topPadding = 0;
    bool hidden = false;
    // Cells line up on their first baselines; otherwise the content is centred vertically.
    bool firstBaseline = true;
    bool operator==(const FormRow&) const = default;
};

struct FormModel {
    std::string title;
    std::vector<FormRow> rows;
    double rowSpacing = 0, columnSpacing = 0;
    double verticalMargin = 0, horizontalMargin = 0;  // around the grid
    bool operator==(const FormModel&) const = default;
};

// What the user did: the control's action and its state after the change.
struct FormEvent {
    FormAction action = FormAction::none;
    std::string control;
    int selectedIndex = -1;
    bool on = false;
};

// A titled, closable window of fixed size showing one form. Closing it hides it. Once
// sized to fit, it keeps fitting its rows as their contents change.
class FormWindow {
public:
    virtual ~FormWindow() = default;
    // The first call builds the window's content, later ones bring it up to date.
    virtual void setForm(const FormModel& form) = 0;
    // Runs on the main thread when the user works a control.
    virtual void setActionHandler(std::function<void(const FormEvent&)> handler) = 0;
    // Runs on the main thread when the user closes the window, before it hides.
    virtual void setCloseHandler(std::function<void()> handler) = 0;
    virtual bool isVisible() = 0;
    // Sizes the window to the rows and controls that are shown.
    virtual void sizeToFit() = 0;
    virtual void center() = 0;
    // Shows the window in front of the others with the keyboard focus.
    virtual void makeKeyAndOrderFront() = 0;
    // An alert attached to the window, with one "OK" button; returns at once.
    virtual void showSheet(const std::string& title, const std::string& text) = 0;
};

class Windows {
public:
    virtual ~Windows() = default;
    virtual std::unique_ptr<FormWindow> makeFormWindow() = 0;
};

}  // namespace zelvo::platform
