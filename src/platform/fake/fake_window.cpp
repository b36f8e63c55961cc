#include "platform/fake/fake_window.h"

#include <memory>

namespace zelvo::fake {

using platform::ControlKind;
using platform::FormControl;

namespace {

// The control and whether it and every stack above it are shown.
const FormControl* find(const FormControl& within, const std::string& name, bool& shown) {
    if (within.name == name) {
        shown = !within.hidden;
        return &within;
    }
    for (const auto& child : within.children)
        if (const auto* found = find(child, name, shown)) {
            shown = shown && !within.hidden;
            return found;
        }
    return nullptr;
}

}  // namespace

void FakeFormWindow::sizeToFit() {
    int rows = 0;
    for (const auto& row : form.rows) rows += !row.hidden;
    fittedRows.push_back(rows);
    events.push_back("fit");
}

const FormControl* FakeFormWindow::control(const std::string& name) const {
    bool ignored = false;
    for (const auto& row : form.rows) {
        if (row.label)
            if (const auto* found = find(*row.label, name, ignored)) return found;
        if (const auto* found = find(row.content, name, ignored)) return found;
    }
    return nullptr;
}

bool FakeFormWindow::shown(const std::string& name) const {
    for (const auto& row : form.rows) {
        bool visibleHere = false;
        const FormControl* found = row.label ? find(*row.label, name, visibleHere) : nullptr;
        if (!found) found = find(row.content, name, visibleHere);
        if (found) return visibleHere && !row.hidden;
    }
    return false;
}

bool FakeFormWindow::reachable(const std::string& name) const {
    const auto* found = control(name);
    return visible && found && shown(name) && found->enabled && found->action != platform::FormAction::none && onAction;
}

void FakeFormWindow::send(const FormControl& control, int selectedIndex, bool on) {
    // The control shows the user's change at once, as a real one does; the handler may
    // then replace the form.
    auto& changed = const_cast<FormControl&>(control);
    changed.selectedIndex = selectedIndex;
    changed.on = on;
    const platform::FormEvent event{control.action, control.name, selectedIndex, on};
    onAction(event);
}

bool FakeFormWindow::click(const std::string& name) {
    if (!reachable(name)) return false;
    const auto& found = *control(name);
    if (found.kind == ControlKind::checkBox) {
        send(found, found.selectedIndex, !found.on);
        return true;
    }
    if (found.kind != ControlKind::pushButton && found.kind != ControlKind::symbolButton) return false;
    send(found, found.selectedIndex, found.on);
    return true;
}

bool FakeFormWindow::choose(const std::string& name, int index) {
    if (!reachable(name)) return false;
    const auto& found = *control(name);
    if (found.kind != ControlKind::popUp || index < 0 || index >= static_cast<int>(found.items.size())) return false;
    send(found, index, found.on);
    return true;
}

bool FakeFormWindow::chooseTitle(const std::string& name, const std::string& title) {
    const auto* found = control(name);
    if (!found) return false;
    for (std::size_t i = 0; i < found->items.size(); ++i)
        if (found->items[i].title == title) return choose(name, static_cast<int>(i));
    return false;
}

void FakeFormWindow::close() {
    if (!visible) return;
    if (onClose) onClose();
    visible = false;
}

std::vector<std::string> FakeFormWindow::shownRowLabels() const {
    std::vector<std::string> labels;
    for (const auto& row : form.rows)
        if (!row.hidden) labels.push_back(row.label ? row.label->title : "");
    return labels;
}

std::unique_ptr<platform::FormWindow> FakeWindows::makeFormWindow() {
    auto made = std::make_unique<FakeFormWindow>();
    window = made.get();
    ++this->made;
    return made;
}

}  // namespace zelvo::fake
