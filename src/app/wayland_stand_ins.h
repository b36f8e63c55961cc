#pragma once
// TEMPORARY: stand-ins for the Wayland clipboard, paste keystroke, keyboard and
// accessibility, which report them unavailable until the real classes replace them.
#include "platform/accessibility.h"
#include "platform/clipboard.h"
#include "platform/keyboard.h"
#include "platform/linux/portal_shortcut_tap.h"

namespace zelvo::stand_in {

class UnavailableAccessibility : public platform::Accessibility {
public:
    bool isTrusted(bool) override { return false; }
    void openSettings() override {}
};

class UnavailableKeyboard : public platform::Keyboard {
public:
    std::optional<std::string> layoutCharacters(std::int64_t) override { return std::nullopt; }
    std::unique_ptr<platform::EventTap> createEventTap() override { return linux_platform::PortalShortcutTap::open(); }
    bool screenLocked() override { return false; }
};

class UnavailablePasteKeystroke : public platform::PasteKeystroke {
public:
    void post() override {}
};

// Reads as empty and keeps nothing.
class UnavailableClipboard : public platform::Clipboard {
public:
    void limitReads(double) override {}
    int itemCount() override { return 0; }
    std::vector<std::string> types(int) override { return {}; }
    std::optional<std::string> data(int, const std::string&) override { return std::nullopt; }
    void clearContents() override {}
    void setPlainText(const std::string&) override {}
    void writeItems(const std::vector<platform::ClipboardItem>&) override {}
};

}  // namespace zelvo::stand_in
