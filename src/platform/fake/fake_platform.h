#pragma once
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <thread>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/fake/fake_event_loop.h"
#include "platform/fake/fake_window.h"
#include "platform/preference_values.h"
#include "platform/services.h"

namespace zelvo::fake {

class FakePreferences : public platform::JsonValueStore {
public:
    // Test controls: store any JSON value as it is, and see everything stored.
    void setRaw(const std::string& key, nlohmann::json value);
    void remove(const std::string& key);
    nlohmann::json snapshot();

protected:
    std::optional<nlohmann::json> find(const std::string& key) override;
    void store(const std::string& key, nlohmann::json value) override { setRaw(key, std::move(value)); }

private:
    std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
};

class FakeBundle : public platform::Bundle {
public:
    std::string path() override { return bundlePath; }
    std::optional<std::string> infoString(const std::string& key) override;
    std::optional<std::string> auxiliaryExecutable(const std::string& name) override;
    std::optional<std::string> imageResource(const std::string& name) override;
    std::string resourcePath(const std::string& relative) override { return bundlePath + "/share/zelvo/" + relative; }

    std::string bundlePath = "/nonexistent/Zelvo.app";
    nlohmann::json info = nlohmann::json::object();
    std::map<std::string, std::string> executables;
    std::map<std::string, std::string> images;
};

// Every cue plays into one shared record, "play Tink.wav" / "stop Tink.wav".
class FakeSoundSystem : public platform::SoundSystem {
public:
    std::unique_ptr<platform::Sound> load(const std::string& path) override;

    std::set<std::string> unloadable;  // paths whose load fails
    std::vector<std::string> events;
    std::map<std::string, bool> playing;  // by file name; a test ends a cue by clearing it
};

class FakeApplication : public platform::Application {
public:
    struct Exited {
        int status;
    };
    void setApplicationIcon(const std::string& imagePath) override { icon = imagePath; }
    std::optional<std::string> applicationIcon() override { return icon; }
    [[noreturn]] void exitProcess(int status) override { throw Exited{status}; }

    std::optional<std::string> icon;
};

// What the test sees of, and scripts for, the recorder the daemon creates.
struct FakeRecording {
    std::string path;
    bool recordSucceeds = true;
    bool metering = false;
    bool recording = false;
    int stops = 0;
    int meterUpdates = 0;
    float power = -160.0f;   // what the next readings give
    double duration = 0.0;   // currentTime
};

class FakeAudio : public platform::Audio {
public:
    void requestMicrophoneAccess(std::function<void(bool)> completion) override;
    Result<std::unique_ptr<platform::Recorder>> createRecorder(const std::string& path,
                                                               const platform::RecorderSettings&) override;

    std::vector<std::function<void(bool)>> accessRequests;
    std::optional<std::string> createError;  // set: creation fails with it
    bool recordSucceeds = true;               // for recorders made from now on
    std::vector<std::shared_ptr<FakeRecording>> recordings;
    std::shared_ptr<FakeRecording> last() { return recordings.empty() ? nullptr : recordings.back(); }
};

class FakeAccessibility : public platform::Accessibility {
public:
    bool isTrusted(bool prompt) override {
        prompts.push_back(prompt);
        return trusted;
    }
    void openSettings() override { ++settingsOpened; }
    bool trusted = true;
    std::vector<bool> prompts;
    int settingsOpened = 0;
};

// A tap whose events the test feeds; the policy it was last given is kept.
class FakeEventTap : public platform::EventTap {
public:
    void enable() override { ++enables; }
    void run(std::function<bool(const platform::KeyEvent&)> callback) override;
    void setGrabPolicy(const platform::GrabPolicy& policy) override;

    // From the test's thread: delivers the event on the tap's thread and returns what
    // the callback answered.
    bool deliver(const platform::KeyEvent& event);
    platform::GrabPolicy policy();
    // Whether a thread is inside run(), where it stays for good.
    bool running();

    std::atomic<int> enables{0};

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<bool(const platform::KeyEvent&)> callback_;
    std::optional<platform::KeyEvent> pending_;
    std::optional<bool> answer_;
    platform::GrabPolicy policy_;
};

class FakeKeyboard : public platform::Keyboard {
public:
    std::optional<std::string> layoutCharacters(std::int64_t code) override;
    std::unique_ptr<platform::EventTap> createEventTap() override;

    std::map<std::int64_t, std::string> layout;
    std::atomic<bool> tapAvailable{true};
    std::atomic<int> tapAttempts{0};
    std::atomic<FakeEventTap*> tap{nullptr};  // the one made, once made
    // Fakes must outlive the tap thread's use of them: wait until it is parked in run().
    bool waitUntilTapRuns(double seconds);
};

// Answers every data task with what respond() says, on a thread of its own like the
// real session; records the requests.
class FakeHttpSession : public platform::HttpSession {
public:
    void dataTask(platform::HttpRequest request, std::function<void(platform::HttpResult)> completion) override;
    std::vector<platform::HttpRequest> requests();

    std::function<platform::HttpResult(const platform::HttpRequest&)> respond;

private:
    std::mutex mutex_;
    std::vector<platform::HttpRequest> requests_;
};

// Children that exist only as records: a test ends one with exit().
class FakeChild : public platform::ChildProcess {
public:
    FakeChild(int pid, platform::LaunchRequest request) : request(std::move(request)), pid_(pid) {}
    int pid() const override { return pid_; }
    void terminate() override;
    void kill() override;
    bool waitUntilExit(double timeoutSeconds) override;
    int terminationStatus() const override { return status_; }
    // Ends the child as if it had exited with status; runs its handler on a thread.
    void exit(int status);

    bool ignoresTerminate = false;
    std::vector<std::string> received;  // "TERM", "KILL"
    platform::LaunchRequest request;

private:
    const int pid_;
    std::atomic<bool> exited_{false};
    int status_ = 0;
    std::weak_ptr<FakeChild> self_;
    friend class FakeProcesses;
};

class FakeProcesses : public platform::Processes {
public:
    Result<std::shared_ptr<platform::ChildProcess>> launch(platform::LaunchRequest request) override;
    std::optional<std::string> executablePath(int pid) override;
    bool exists(int pid) override;
    bool sendSignal(int pid, int signo) override;

    std::optional<std::string> launchError;  // set: every launch fails with it
    std::vector<std::shared_ptr<FakeChild>> children;
    // Other processes of the machine: pid -> executable path.
    std::map<int, std::string> running;
    std::set<int> ignoresSigterm;
    std::vector<std::pair<int, int>> sentSignals;
    int nextPid = 5000;
};

// A clipboard of items in memory; every change is recorded, and a type can be made
// unreadable.
class FakeClipboard : public platform::Clipboard {
public:
    void limitReads(double totalSeconds) override {
        readLimits.push_back(totalSeconds);
        readTimeLeft = totalSeconds;
    }
    int itemCount() override { return static_cast<int>(items.size()); }
    std::vector<std::string> types(int item) override;
    std::optional<std::string> data(int item, const std::string& type) override;
    void clearContents() override;
    void setPlainText(const std::string& text) override;
    void writeItems(const std::vector<platform::ClipboardItem>& newItems) override;

    std::vector<platform::ClipboardItem> items;
    std::set<std::string> unreadable;
    std::map<std::string, double> readTime;  // how long a type takes to read; none: no time
    std::vector<double> readLimits;
    double readTimeLeft = 1e9;
    std::vector<std::string> history;  // "clear", "text:<text>", "write:<n> items"
};

class FakePasteKeystroke : public platform::PasteKeystroke {
public:
    void post() override {
        ++pastes;
        if (onPaste) onPaste();
    }
    int pastes = 0;
    std::function<void()> onPaste;  // e.g. what the focused application reads
};

// The status item as the tray would show it; a test chooses items from its menu.
class FakeStatusItem : public platform::StatusItem {
public:
    bool hasButton() override { return withButton; }
    void setButton(const platform::StatusButtonModel& model) override { button = model; }
    void setMenu(const std::vector<platform::MenuItemModel>& model) override {
        menu = model;
        ++menuBuilds;
    }
    void setActionHandler(std::function<void(const platform::MenuItemModel&)> handler) override {
        onChosen = std::move(handler);
    }
    // Chooses the first item (searching submenus too) with this title.
    bool choose(const std::string& title);

    bool withButton = true;
    std::optional<platform::StatusButtonModel> button;
    std::vector<platform::MenuItemModel> menu;
    int menuBuilds = 0;
    std::function<void(const platform::MenuItemModel&)> onChosen;
};

class FakeStatusBar : public platform::StatusBar {
public:
    std::unique_ptr<platform::StatusItem> makeStatusItem() override;
    FakeStatusItem* item = nullptr;  // the one made last
    bool withButton = true;
};

class FakeDialogs : public platform::Dialogs {
public:
    void activateApplication() override { events.push_back("activate"); }
    void showAboutPanel(const platform::AboutPanelModel& model) override {
        events.push_back("about");
        about = model;
    }
    void showNotice(const std::string& title, const std::string& text) override {
        events.push_back("notice: " + title);
        notices.emplace_back(title, text);
    }
    std::vector<std::string> events;
    std::optional<platform::AboutPanelModel> about;
    std::vector<std::pair<std::string, std::string>> notices;
};

class FakeLoginItems : public platform::LoginItems {
public:
    Outcome registerItem() override;
    Outcome unregisterItem() override;
    platform::LoginItemStatus status() override { return current; }
    platform::LoginItemStatus current = platform::LoginItemStatus::notRegistered;
    std::optional<std::string> failure;  // set: every change fails with it
    int registrations = 0, unregistrations = 0;
};

// All fakes together, installed as the platform for as long as this object lives.
struct FakePlatform {
    FakePlatform();
    ~FakePlatform();
    FakeEventLoop loop;
    FakePreferences preferences;
    FakeBundle bundle;
    FakeSoundSystem sound;
    FakeApplication application;
    FakeAudio audio;
    FakeAccessibility accessibility;
    FakeKeyboard keyboard;
    FakeHttpSession http;
    FakeProcesses processes;
    FakeClipboard clipboard;
    FakePasteKeystroke paste;
    FakeStatusBar statusBar;
    FakeDialogs dialogs;
    FakeLoginItems loginItems;
    FakeWindows windows;
};

}  // namespace zelvo::fake
