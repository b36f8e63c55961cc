#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/sound.h"

struct ca_context;

namespace zelvo::linux_platform {

// Cues through libcanberra and the desktop's sound server. The context is opened
// and used on a worker thread of its own: a sound server that hangs or is missing
// must never hold up the main thread, and playing goes on without one (silently).
class CanberraSoundSystem : public platform::SoundSystem {
public:
    CanberraSoundSystem();
    ~CanberraSoundSystem() override;
    std::unique_ptr<platform::Sound> load(const std::string& path) override;

    void post(std::function<void(ca_context*)> command);

private:
    void workerLoop();
    ca_context* context();  // worker thread only; none while no sound server answers
    void forgetContext();   // worker thread only

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void(ca_context*)>> commands_;
    bool stopping_ = false;
    ca_context* context_ = nullptr;
    std::atomic<std::uint32_t> nextId_{1};
    std::thread worker_;

    friend class CanberraSound;
};

}  // namespace zelvo::linux_platform
