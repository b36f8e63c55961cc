/*
 * Builds the Settings form and keeps it in step with the stored preferences, the event tap and a
 * running download. The layout holds rows with copies of the controls, while the controller's own
 * members hold their current state; form() joins the two by control name and publish() hands the
 * result to the window. A user's change comes back through perform, which stores it in the member
 * before calling the handler. State changes reach the screen through refresh, which does nothing
 * until buildWindow has made the window.
 */
#include "ui/settings/settings_controller.h"

#include <array>
#include <functional>

#include "core/preferences.h"
#include "hotkey/key_tables.h"
#include "hotkey/push_to_talk.h"
#include "platform/services.h"
#include "system/accessibility.h"
#include "system/login_item.h"

namespace zelvo {

std::unique_ptr<SettingsController> settingsController;
// May be empty, so the handlers test it before calling.
platform::Task onMenuSettingChanged;

using platform::ControlKind;
using platform::FormAction;
using platform::FormControl;
using platform::FormRow;

namespace {

// The name is the key by which form() and perform find the controller's own control. Labels,
// static hints and stacks pass an empty one and are left out of that matching.
FormControl control(ControlKind kind, std::string name, std::string title = "") {
    FormControl made;
    made.kind = kind;
    made.name = std::move(name);
    made.title = std::move(title);
    return made;
}

// The children are copies, so later changes to a member control do not reach them; fillIn puts the
// current state in when the form is made.
FormControl stack(std::vector<FormControl> children, double spacing) {
    FormControl made = control(ControlKind::stack, "");
    made.children = std::move(children);
    made.spacing = spacing;
    return made;
}

FormControl smallButton(std::string name, std::string title, FormAction action) {
    FormControl button = control(ControlKind::pushButton, std::move(name), std::move(title));
    button.action = action;
    button.smallControl = true;
    return button;
}

// Applied to an existing control, so that the kept hints, modelHint and hotkeyHint, look the same
// as those made by hint().
void lookOfHint(FormControl& text) {
    text.smallFont = true;
    text.tint = platform::Tint::secondaryLabel;
    text.wrapWidth = 260;
}

// Whether the cell is the control with this name or holds it in a stack.
bool holds(const FormControl& cell, const std::string& name) {
    if (cell.name == name) return true;
    for (const auto& child : cell.children)
        if (holds(child, name)) return true;
    return false;
}

// The row whose content holds the control with this name.
std::optional<std::size_t> rowHolding(const platform::FormModel& form, const std::string& name) {
    for (std::size_t i = 0; i < form.rows.size(); ++i)
        if (holds(form.rows[i].content, name)) return i;
    return std::nullopt;
}

// Replaces each control that stands for one of the controller's by its current state.
void fillIn(FormControl& cell, const std::function<const FormControl*(const std::string&)>& current) {
    // A match replaces the whole control and ends the descent. Stacks have no name, so the search
    // goes on into their children; a named control without a match, such as the Cancel button,
    // stays as it was built.
    if (!cell.name.empty())
        if (const FormControl* now = current(cell.name)) {
            cell = *now;
            return;
        }
    for (auto& child : cell.children) fillIn(child, current);
}

// The controls the controller keeps, whose state the form shows.
template <class Controller>
auto ownControls(Controller& c) {
    return std::array{&c.modelPopup,   &c.modelHint,         &c.downloadProgress,
                      &c.downloadLabel, &c.hotkeyButton,      &c.clearHotkeyButton, &c.hotkeyHint,
                      &c.languagePopup, &c.showLanguageCheckbox, &c.loginCheckbox};
}

}  // namespace

// The models start from the built-in catalogue merged with the installed ones, so there is a list
// to work with before any listing has been fetched.
SettingsController::SettingsController()
    : modelPopup(control(ControlKind::popUp, "modelPopup")),
      modelHint(control(ControlKind::hint, "modelHint")),
      downloadProgress(control(ControlKind::progressBar, "downloadProgress")),
      downloadLabel(control(ControlKind::label, "downloadLabel")),
      models(mergedWithInstalledModels(builtinCatalogue())),
      hotkeyButton(control(ControlKind::pushButton, "hotkeyButton")),
      clearHotkeyButton(control(ControlKind::symbolButton, "clearHotkeyButton")),
      hotkeyHint(control(ControlKind::hint, "hotkeyHint")),
      languagePopup(control(ControlKind::popUp, "languagePopup")),
      showLanguageCheckbox(control(ControlKind::checkBox, "showLanguageCheckbox", "Show language in the tray icon")),
      loginCheckbox(control(ControlKind::checkBox, "loginCheckbox", "Open at login")) {}

// The listing arrives later and updates the form through applyModelList, so the window opens
// without waiting for it. The refresh comes before the window is brought forward, so that it
// appears with current values.
void SettingsController::show() {
    if (!window) buildWindow();
    fetchModelList();
    refresh();
    platform::dialogs().activateApplication();
    window->makeKeyAndOrderFront();
}

FormControl SettingsController::label(const std::string& text) { return control(ControlKind::label, "", text); }

FormControl SettingsController::hint(const std::string& text) {
    FormControl made = control(ControlKind::hint, "", text);
    lookOfHint(made);
    return made;
}

// Runs while window is still null. It sets the fixed properties of the controls, copies them into
// the rows, looks up the rows that can be hidden, and only then makes the window and fills it.
void SettingsController::buildWindow() {
    hotkeyButton.action = FormAction::hotkeyButtonClicked;
    hotkeyButton.minimumWidth = 160;

    clearHotkeyButton.symbol = "xmark.circle.fill";
    clearHotkeyButton.symbolDescription = "Clear hotkey";
    clearHotkeyButton.tint = platform::Tint::tertiaryLabel;
    clearHotkeyButton.action = FormAction::clearHotkey;

    FormControl hotkeyCell = stack({hotkeyButton, clearHotkeyButton}, 6);
    lookOfHint(hotkeyHint);

    FormControl warning = control(ControlKind::symbol, "accessibilityWarning");
    warning.symbol = "exclamationmark.triangle.fill";
    warning.tint = platform::Tint::systemOrange;
    FormControl accessibilityCell =
        stack({warning, smallButton("grantAccessibilityButton", platform::accessibility().accessTitle(),
                                    FormAction::grantAccessibility)},
              6);
    FormControl typingWarning = warning;
    // The copy needs its own name: rowHolding returns the first match, so with the same name
    // typingRow would point at the accessibility row.
    typingWarning.name = "typingWarning";
    FormControl typingCell =
        stack({typingWarning, smallButton("allowTypingButton", kAllowTypingTitle, FormAction::askToTypeAgain)}, 6);

    // The items follow the order of languageTable(), and both refresh and languageChanged use the
    // index to go from one to the other. Clearing first keeps a second build from doubling them.
    languagePopup.items.clear();
    for (const auto& language : languageTable()) languagePopup.items.push_back({language.name, {}, std::nullopt});
    languagePopup.action = FormAction::languageChanged;

    showLanguageCheckbox.action = FormAction::showLanguageChanged;

    modelPopup.action = FormAction::modelChanged;
    modelPopup.minimumWidth = 260;

    lookOfHint(modelHint);

    // The range matches the fraction that downloadDidWriteData computes, from 0 to 1.
    downloadProgress.minimum = 0;
    downloadProgress.maximum = 1;
    downloadProgress.smallControl = true;
    downloadProgress.fixedWidth = 140;

    downloadLabel.monospacedDigits = true;
    downloadLabel.smallFont = true;
    downloadLabel.tint = platform::Tint::secondaryLabel;

    FormControl cancelButton = smallButton("cancelDownloadButton", "Cancel", FormAction::cancelDownload);
    FormControl downloadCell = stack({downloadProgress, downloadLabel, cancelButton}, 8);

    rebuildModelPopup();

    loginCheckbox.action = FormAction::loginChanged;

    auto row = [](std::optional<FormControl> left, FormControl right, double topPadding = 0) {
        FormRow made;
        made.label = std::move(left);
        made.content = std::move(right);
        made.topPadding = topPadding;
        return made;
    };
    // Sets the language, model and start-up groups apart.
    constexpr double groupGap = 14;
    layout_ = {};
    layout_.title = "Settings";
    layout_.rows = {
        row(label("Hotkey:"), hotkeyCell),
        row(std::nullopt, hotkeyHint),
        row(std::nullopt, accessibilityCell),
        row(std::nullopt, typingCell),
        row(label("Language:"), languagePopup, groupGap),
        row(std::nullopt, showLanguageCheckbox),
        row(label("Model:"), modelPopup, groupGap),
        row(std::nullopt, modelHint),
        row(std::nullopt, downloadCell),
        row(label("Startup:"), loginCheckbox, groupGap),
    };
    layout_.rowSpacing = 6;
    layout_.columnSpacing = 8;

    // The indices are looked up by control name, here 2, 3 and 8, so inserting a row above does
    // not leave refresh hiding the wrong one.
    accessibilityRow = rowHolding(layout_, warning.name);
    typingRow = rowHolding(layout_, typingWarning.name);
    downloadRow = rowHolding(layout_, downloadProgress.name);
    // The lookup cannot come back empty here, since the row with downloadProgress in its stack was
    // added just above.
    layout_.rows[*downloadRow].firstBaseline = false;

    layout_.verticalMargin = 20;
    layout_.horizontalMargin = 24;

    window = platform::windows().makeFormWindow();
    window->setActionHandler([this](const platform::FormEvent& event) { perform(event); });
    window->setCloseHandler([this] { windowWillClose(); });

    // Has to follow the assignment of window, as refresh returns at once without one.
    refresh();
    window->center();
}

// Reads everything afresh instead of tracking what changed, so callers need only alter the state
// and call it. Row visibility is written to layout_, control state to the members.
void SettingsController::refresh() {
    if (!window) return;
    const std::int64_t hotkey = selectedHotkey();
    const bool recording = isRecordingHotkey;

    // Recording takes precedence over the stored hotkey, which stays in force until a new one is
    // captured.
    if (recording)
        hotkeyButton.title = "Press a key\u2026";
    else if (hotkey == hotkeyNone)
        hotkeyButton.title = "Record Hotkey";
    else
        hotkeyButton.title = hotkeyName(hotkey, selectedHotkeyModifiers());

    clearHotkeyButton.hidden = hotkey == hotkeyNone || recording;
    auto* tap = eventTap.load();
    const std::string tapHint = tap ? tap->hotkeyHint() : "";
    // Without a tap, or with a tap that has no hint of its own, the general instruction is shown.
    hotkeyHint.title = tapHint.empty() ? "Hold to record, release to transcribe and paste." : tapHint;

    // The row asking for access is shown only while there is no event tap.
    if (accessibilityRow) layout_.rows[*accessibilityRow].hidden = eventTap.load() != nullptr;
    if (typingRow) layout_.rows[*typingRow].hidden = !platform::accessibility().typingRefusal();

    const std::string code = selectedLanguageCode();
    // A stored code that is not in the table leaves the first language selected; a code found at
    // position 2 selects item 2.
    languagePopup.selectedIndex = 0;
    const auto& languages = languageTable();
    for (std::size_t i = 0; i < languages.size(); ++i)
        if (languages[i].code == code) {
            languagePopup.selectedIndex = static_cast<int>(i);
            break;
        }

    showLanguageCheckbox.on = showLanguageCodeEnabled();
    loginCheckbox.on = openAtLoginEnabled();

    if (downloadRow) layout_.rows[*downloadRow].hidden = !downloadingModel;

    // The form goes to the window before it is sized, so that the size accounts for rows just
    // hidden or shown.
    publish();
    window->sizeToFit();
}

// Otherwise a key pressed after closing would still be captured as the hotkey. A running download
// is left alone.
void SettingsController::windowWillClose() { stopRecordingHotkey(); }

void SettingsController::perform(const platform::FormEvent& event) {
    // The handlers read the member, not the event: languageChanged takes its index from
    // languagePopup. Buttons outside ownControls give null here and go straight to their action.
    if (FormControl* changed = namedControl(event.control)) {
        if (changed->kind == ControlKind::popUp) changed->selectedIndex = event.selectedIndex;
        if (changed->kind == ControlKind::checkBox) changed->on = event.on;
    }
    switch (event.action) {
    case FormAction::none: return;
    case FormAction::hotkeyButtonClicked: return hotkeyButtonClicked();
    case FormAction::clearHotkey: return clearHotkey();
    case FormAction::grantAccessibility: return grantAccessibility();
    case FormAction::askToTypeAgain: return askToTypeAgain();
    case FormAction::languageChanged: return languageChanged();
    case FormAction::showLanguageChanged: return showLanguageChanged();
    case FormAction::loginChanged: return loginChanged();
    case FormAction::modelChanged: return modelChanged();
    case FormAction::cancelDownload: return cancelDownload();
    }
}

// Points at the member itself, so a write through it lasts; null when the name is not one of the
// controller's own.
FormControl* SettingsController::namedControl(const std::string& name) {
    for (FormControl* own : ownControls(*this))
        if (own->name == name) return own;
    return nullptr;
}

platform::FormModel SettingsController::form() const {
    const auto current = [this](const std::string& name) -> const FormControl* {
        for (const FormControl* own : ownControls(*this))
            if (own->name == name) return own;
        return nullptr;
    };
    // Works on a copy, so layout_ stays the template for the next call and keeps only the row
    // settings up to date.
    platform::FormModel now = layout_;
    for (auto& row : now.rows) {
        if (row.label) fillIn(*row.label, current);
        fillIn(row.content, current);
    }
    return now;
}

void SettingsController::publish() {
    if (window) window->setForm(form());
}

}  // namespace zelvo
