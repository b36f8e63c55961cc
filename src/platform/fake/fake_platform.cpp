#include "platform/fake/fake_platform.h"

#include "core/files.h"

#include <chrono>


namespace zelvo::fake {

std::optional<nlohmann::json> FakePreferences::find(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

void FakePreferences::setRaw(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
}

void FakePreferences::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
}

nlohmann::json FakePreferences::snapshot() {
    std::lock_guard lock(mutex_);
    return values_;
}

std::optional<std::string> FakeBundle::infoString(const std::string& key) {
    auto it = info.find(key);
    if (it == info.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> FakeBundle::auxiliaryExecutable(const std::string& name) {
    auto it = executables.find(name);
    if (it == executables.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> FakeBundle::imageResource(const std::string& name) {
    auto it = images.find(name);
    if (it == images.end()) return std::nullopt;
    return it->second;
}

namespace {

class FakeSound : public platform::Sound {
public:
    FakeSound(FakeSoundSystem* system, std::string name) : system_(system), name_(std::move(name)) {}
    bool isPlaying() override { return system_->playing[name_]; }
    void stop() override {
        system_->events.push_back("stop " + name_);
        system_->playing[name_] = false;
    }
    void play() override {
        system_->events.push_back("play " + name_);
        system_->playing[name_] = true;
    }

private:
    FakeSoundSystem* system_;
    std::string name_;
};

}  // namespace

std::unique_ptr<platform::Sound> FakeSoundSystem::load(const std::string& path) {
    if (unloadable.count(path)) return nullptr;
    return std::make_unique<FakeSound>(this, lastPathComponent(path));
}

void FakeAudio::requestMicrophoneAccess(std::function<void(bool)> completion) {
    accessRequests.push_back(std::move(completion));
}

namespace {

class FakeRecorder : public platform::Recorder {
public:
    explicit FakeRecorder(std::shared_ptr<FakeRecording> state) : state_(std::move(state)) {}
    void setMeteringEnabled(bool enabled) override { state_->metering = enabled; }
    bool prepareToRecord() override { return true; }
    bool record() override { return state_->recording = state_->recordSucceeds; }
    void updateMeters() override { ++state_->meterUpdates; }
    float averagePower(int) override { return state_->power; }
    double currentTime() override { return state_->duration; }
    void stop() override {
        state_->recording = false;
        ++state_->stops;
    }

private:
    std::shared_ptr<FakeRecording> state_;
};

}  // namespace

Result<std::unique_ptr<platform::Recorder>> FakeAudio::createRecorder(const std::string& path,
                                                                      const platform::RecorderSettings&) {
    if (createError) return fail(*createError);
    auto state = std::make_shared<FakeRecording>();
    state->path = path;
    state->recordSucceeds = recordSucceeds;
    recordings.push_back(state);
    return std::unique_ptr<platform::Recorder>(std::make_unique<FakeRecorder>(state));
}

void FakeEventTap::run(std::function<bool(const platform::KeyEvent&)> callback) {
    std::unique_lock lock(mutex_);
    callback_ = std::move(callback);
    wake_.notify_all();
    for (;;) {
        wake_.wait(lock, [this] { return pending_.has_value(); });
        const auto event = *pending_;
        pending_.reset();
        lock.unlock();
        const bool through = callback_(event);
        lock.lock();
        answer_ = through;
        wake_.notify_all();
    }
}

bool FakeEventTap::deliver(const platform::KeyEvent& event) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return callback_ && !pending_ && !answer_; });
    pending_ = event;
    wake_.notify_all();
    wake_.wait(lock, [this] { return answer_.has_value(); });
    const bool through = *answer_;
    answer_.reset();
    wake_.notify_all();
    return through;
}

void FakeEventTap::setGrabPolicy(const platform::GrabPolicy& policy) {
    std::lock_guard lock(mutex_);
    policy_ = policy;
}

bool FakeEventTap::running() {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(callback_);
}

bool FakeKeyboard::waitUntilTapRuns(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto* made = tap.load(); made && made->running()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

platform::GrabPolicy FakeEventTap::policy() {
    std::lock_guard lock(mutex_);
    return policy_;
}

std::unique_ptr<platform::EventTap> FakeKeyboard::createEventTap() {
    ++tapAttempts;
    if (!tapAvailable) return nullptr;
    auto made = std::make_unique<FakeEventTap>();
    tap.store(made.get());
    return made;
}

std::optional<std::string> FakeKeyboard::layoutCharacters(std::int64_t code) {
    auto it = layout.find(code);
    if (it == layout.end()) return std::nullopt;
    return it->second;
}

void FakeHttpSession::dataTask(platform::HttpRequest request, std::function<void(platform::HttpResult)> completion) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    auto respondTo = respond;
    std::thread([request = std::move(request), completion = std::move(completion), respondTo] {
        platform::HttpResult result;
        if (respondTo)
            result = respondTo(request);
        else
            result.error = "Could not connect to the server.";
        completion(std::move(result));
    }).join();
}

std::vector<platform::HttpRequest> FakeHttpSession::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeChild::terminate() {
    received.push_back("TERM");
    if (!ignoresTerminate) exit(SIGTERM);
}

void FakeChild::kill() {
    received.push_back("KILL");
    exit(SIGKILL);
}

bool FakeChild::waitUntilExit(double) { return exited_; }

void FakeChild::exit(int status) {
    if (exited_.exchange(true)) return;
    status_ = status;
    auto self = self_.lock();
    if (request.terminationHandler) std::thread([self] { self->request.terminationHandler(self); }).join();
}

Result<std::shared_ptr<platform::ChildProcess>> FakeProcesses::launch(platform::LaunchRequest request) {
    if (launchError) return fail(*launchError);
    auto child = std::make_shared<FakeChild>(nextPid++, std::move(request));
    child->self_ = child;
    children.push_back(child);
    running[child->pid()] = child->request.executable;
    return std::shared_ptr<platform::ChildProcess>(child);
}

std::optional<std::string> FakeProcesses::executablePath(int pid) {
    auto it = running.find(pid);
    if (it == running.end()) return std::nullopt;
    return it->second;
}

bool FakeProcesses::exists(int pid) { return running.count(pid) != 0; }

bool FakeProcesses::sendSignal(int pid, int signo) {
    sentSignals.emplace_back(pid, signo);
    if (!running.count(pid)) return false;
    if (signo == SIGTERM && !ignoresSigterm.count(pid)) running.erase(pid);
    return true;
}

std::vector<std::string> FakeClipboard::types(int item) {
    std::vector<std::string> result;
    for (const auto& [type, bytes] : items.at(static_cast<std::size_t>(item)).representations) result.push_back(type);
    return result;
}

std::optional<std::string> FakeClipboard::data(int item, const std::string& type) {
    if (readTimeLeft <= 0) return std::nullopt;
    if (auto slow = readTime.find(type); slow != readTime.end()) {
        readTimeLeft -= slow->second;
        if (readTimeLeft < 0) return std::nullopt;  // given up on halfway
    }
    if (unreadable.count(type)) return std::nullopt;
    for (const auto& [t, bytes] : items.at(static_cast<std::size_t>(item)).representations)
        if (t == type) return bytes;
    return std::nullopt;
}

void FakeClipboard::clearContents() {
    items.clear();
    history.push_back("clear");
}

void FakeClipboard::setPlainText(const std::string& text) {
    items = {platform::ClipboardItem{{{"text/plain", text}}}};
    history.push_back("text:" + text);
}

void FakeClipboard::writeItems(const std::vector<platform::ClipboardItem>& newItems) {
    items.insert(items.end(), newItems.begin(), newItems.end());
    history.push_back("write:" + std::to_string(newItems.size()) + " items");
}

namespace {
const platform::MenuItemModel* findItem(const std::vector<platform::MenuItemModel>& menu, const std::string& title) {
    for (const auto& item : menu) {
        if (!item.separator && item.title == title) return &item;
        if (const auto* inner = findItem(item.submenu, title)) return inner;
    }
    return nullptr;
}
}  // namespace

bool FakeStatusItem::choose(const std::string& title) {
    const auto* item = findItem(menu, title);
    if (!item || !item->enabled || !onChosen) return false;
    const auto chosen = *item;  // the menu may be rebuilt while handling it
    onChosen(chosen);
    return true;
}

std::unique_ptr<platform::StatusItem> FakeStatusBar::makeStatusItem() {
    auto made = std::make_unique<FakeStatusItem>();
    made->withButton = withButton;
    item = made.get();
    return made;
}

Outcome FakeLoginItems::registerItem() {
    ++registrations;
    if (failure) return fail(*failure);
    current = platform::LoginItemStatus::enabled;
    return {};
}

Outcome FakeLoginItems::unregisterItem() {
    ++unregistrations;
    if (failure || current == platform::LoginItemStatus::notRegistered) return fail(failure.value_or("not registered"));
    current = platform::LoginItemStatus::notRegistered;
    return {};
}

FakePlatform::FakePlatform() {
    platform::install({&loop, &preferences, &bundle, &sound, &application, &audio, &accessibility, &keyboard, &http,
                       &processes, &clipboard, &paste, &statusBar, &dialogs, &loginItems,
                       &windows});
}

FakePlatform::~FakePlatform() { platform::install({}); }

}  // namespace zelvo::fake
