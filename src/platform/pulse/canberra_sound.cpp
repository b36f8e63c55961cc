/*
 * Plays sound files through libcanberra without making callers wait for the sound server. Callers'
 * requests become commands in a mutex-guarded queue, and one worker thread runs them in order,
 * handing each the current context or null. The context belongs to that thread, which opens it on
 * demand and replaces it after a failed play. Whether a sound is playing is kept in shared atomics
 * that the caller, the worker and libcanberra's callback all update, with a generation number
 * telling the latest play from earlier ones.
 */
#include "platform/pulse/canberra_sound.h"

#include <canberra.h>
#include <pthread.h>
#include <sndfile.h>

#include "platform/app_id.h"

namespace zelvo::linux_platform {

class CanberraSound : public platform::Sound {
public:
    CanberraSound(CanberraSoundSystem* system, std::string path, std::uint32_t id)
        : system_(system), path_(std::move(path)), id_(id), state_(std::make_shared<State>()) {}

    bool isPlaying() override { return state_->playing.load(); }

    void stop() override {
        // Makes the finish of any earlier play stale. A play still queued is not removed: it runs
        // first, then the cancel posted here ends it.
        state_->generation++;
        state_->playing = false;
        system_->post([id = id_](ca_context* c) {
            if (c) ca_context_cancel(c, id);
        });
    }

    void play() override {
        const auto generation = ++state_->generation;
        state_->playing = true;
        // Captures copies and the shared state, not this, so the command can still run after the
        // sound is destroyed.
        system_->post([system = system_, id = id_, path = path_, state = state_, generation](ca_context* c) {
            int rc = c ? playOn(c, id, path, state, generation) : CA_ERROR_NOTAVAILABLE;
            // A context outlives its sound server: once that has gone (and perhaps come
            // back), only a new one plays.
            if (c && rc != CA_SUCCESS) {
                // This destroys the context c points to, so c must be fetched again before the
                // single retry.
                system->forgetContext();
                if ((c = system->context())) rc = playOn(c, id, path, state, generation);
            }
            if (rc != CA_SUCCESS && state->generation == generation) state->playing = false;
        });
    }

private:
    struct State {
        std::atomic<bool> playing{false};
        std::atomic<std::uint64_t> generation{0};
    };
    struct Finished {
        std::shared_ptr<State> state;
        std::uint64_t generation;
    };

    static int playOn(ca_context* c, std::uint32_t id, const std::string& path, const std::shared_ptr<State>& state,
                      std::uint64_t generation) {
        // Replaying cuts off the previous run of this id. If play 1 is cancelled by play 2, its
        // callback carries generation 1 against a current 2 and leaves playing true.
        ca_context_cancel(c, id);
        ca_proplist* props = nullptr;
        ca_proplist_create(&props);
        ca_proplist_sets(props, CA_PROP_MEDIA_FILENAME, path.c_str());
        ca_proplist_sets(props, CA_PROP_CANBERRA_CACHE_CONTROL, "permanent");
        auto* token = new Finished{state, generation};
        const int rc = ca_context_play_full(c, id, props, &CanberraSound::onFinished, token);
        ca_proplist_destroy(props);
        // onFinished frees the token, but it runs only for a play that was accepted.
        if (rc != CA_SUCCESS) delete token;
        return rc;
    }

    // Runs on libcanberra's own thread when a play ends, finished or cancelled.
    static void onFinished(ca_context*, std::uint32_t, int, void* userdata) {
        auto* token = static_cast<Finished*>(userdata);
        if (token->state->generation == token->generation) token->state->playing = false;
        delete token;
    }

    // Not owned: the system must outlive its sounds, since play and stop post to it.
    CanberraSoundSystem* system_;
    std::string path_;
    std::uint32_t id_;
    std::shared_ptr<State> state_;
};

CanberraSoundSystem::CanberraSoundSystem() : worker_([this] { workerLoop(); }) {}

CanberraSoundSystem::~CanberraSoundSystem() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The worker leaves at its next check of stopping_, dropping commands still queued; a command
    // already running is waited for.
    wake_.notify_all();
    worker_.join();
}

std::unique_ptr<platform::Sound> CanberraSoundSystem::load(const std::string& path) {
    // Check that the file really is a sound now, so a broken cue is known at start-up.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return nullptr;
    sf_close(file);
    if (info.frames <= 0) return nullptr;
    auto sound = std::make_unique<CanberraSound>(this, path, nextId_++);
    // Caches the sound ahead of its first play; a failure here is ignored.
    post([path](ca_context* c) {
        if (!c) return;
        ca_proplist* props = nullptr;
        ca_proplist_create(&props);
        ca_proplist_sets(props, CA_PROP_MEDIA_FILENAME, path.c_str());
        ca_context_cache_full(c, props);
        ca_proplist_destroy(props);
    });
    return sound;
}

void CanberraSoundSystem::post(std::function<void(ca_context*)> command) {
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(std::move(command));
    }
    wake_.notify_one();
}

void CanberraSoundSystem::forgetContext() {
    if (context_) ca_context_destroy(context_);
    context_ = nullptr;
}

ca_context* CanberraSoundSystem::context() {
    if (context_) return context_;
    // Without a sound server an open fails within a millisecond or so: each cue tries
    // again, so the cues are back as soon as the server is.
    ca_context* c = nullptr;
    if (ca_context_create(&c) != CA_SUCCESS) return nullptr;
    ca_context_change_props(c, CA_PROP_APPLICATION_NAME, "Zelvo", CA_PROP_APPLICATION_ID, platform::kAppId, nullptr);
    if (ca_context_open(c) != CA_SUCCESS) {
        ca_context_destroy(c);
        return nullptr;
    }
    context_ = c;
    return context_;
}

void CanberraSoundSystem::workerLoop() {
    pthread_setname_np(pthread_self(), "Sound");
    for (;;) {
        std::function<void(ca_context*)> command;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !commands_.empty(); });
            if (stopping_) break;
            command = std::move(commands_.front());
            commands_.pop_front();
        }
        // Run without the mutex, so post never waits for a slow sound server.
        command(context());
    }
    if (context_) ca_context_destroy(context_);
}

}  // namespace zelvo::linux_platform
