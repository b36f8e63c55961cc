#pragma once
// The keyboard tap a test delivers events to, the layout, the paste keystroke and keyboard access.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/services.h"

namespace zelvo::fake {

class FakeAccessibility : public platform::Accessibility {
public:
    bool isTrusted(bool prompt) override {
        prompts.push_back(prompt);
        return trusted;
    }
    void openSettings() override { ++settingsOpened; }
    std::string accessTitle() override { return title; }
    std::optional<std::string> typingRefusal() override { return refusal; }
    void askToTypeAgain() override { ++typingAsked; }
    void setChangeHandler(std::function<void()> handler) override { changed = std::move(handler); }
    bool trusted = true;
    std::string title = "Grant Accessibility Access\u2026";
    std::vector<bool> prompts;
    int settingsOpened = 0;
    std::optional<std::string> refusal;  // the desktop's, to type
    int typingAsked = 0;
    std::function<void()> changed;  // what the daemon installed
};

// A tap whose events the test feeds; the policy it was last given is kept.
class FakeEventTap : public platform::EventTap {
public:
    void run(std::function<bool(const platform::KeyEvent&)> callback) override;
    void setGrabPolicy(const platform::GrabPolicy& policy) override;
    bool waitUntilPolicyApplied(double) override { return true; }  // the fake applies at once
    ShortcutDialog openShortcutDialog() override {
        ++shortcutDialogsAsked;
        return shortcutDialog;
    }
    std::string hotkeyHint() override { return hint; }

    // From the test's thread: delivers the event on the tap's thread and returns what
    // the callback answered.
    bool deliver(const platform::KeyEvent& event);
    platform::GrabPolicy policy();
    // Whether a thread is inside run(), where it stays until end().
    bool running();
    // Makes run() return, as a broken display connection does.
    void end();

    // What a hotkey chosen by the desktop answers: none, the tap records keys itself.
    ShortcutDialog shortcutDialog = ShortcutDialog::none;
    int shortcutDialogsAsked = 0;
    std::string hint;  // what the desktop's shortcut makes the Settings window say

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<bool(const platform::KeyEvent&)> callback_;
    std::optional<platform::KeyEvent> pending_;
    std::optional<bool> answer_;
    bool ended_ = false;
    platform::GrabPolicy policy_;
};

class FakeKeyboard : public platform::Keyboard {
public:
    std::optional<std::string> layoutCharacters(std::int64_t code) override;
    Result<std::unique_ptr<platform::EventTap>> createEventTap() override;
    bool screenLocked() override {
        ++lockQuestions;
        return locked;
    }

    std::map<std::int64_t, std::string> layout;
    std::atomic<bool> locked{false};
    std::atomic<int> lockQuestions{0};
    std::atomic<bool> tapAvailable{true};
    std::atomic<int> tapAttempts{0};
    std::atomic<FakeEventTap*> tap{nullptr};  // the one made, once made
    // Fakes must outlive the tap thread's use of them: wait until it is parked in run().
    bool waitUntilTapRuns(double seconds);
};

class FakePasteKeystroke : public platform::PasteKeystroke {
public:
    bool post() override {
        ++pastes;
        if (onPaste) onPaste();
        return sent;
    }
    std::string via() const override { return "fake keystroke"; }
    int pastes = 0;
    bool sent = true;  // false: as a desktop that takes no synthetic keys
    std::function<void()> onPaste;  // e.g. what the focused application reads
};

}  // namespace zelvo::fake
