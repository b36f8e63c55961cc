/*
 * Answers whether the sound server has a capture source and passes recorder creation on to the
 * Pulse recorder. The query opens a short-lived connection with its own mainloop, separate from
 * the one the recorders share. Its callbacks form a chain: a ready context asks for the server's
 * defaults, and the name found there is looked up as a source. They all write to one Query, which
 * the loop watches until it is settled or time runs out.
 */
#include "platform/pulse/pulse_audio.h"
#include "platform/pulse/pulse_recorder.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>

#include <chrono>
#include <thread>

namespace zelvo::linux_platform {

namespace {

// Lives on the stack of defaultCaptureSource and is touched only while that function runs the
// mainloop or disconnects, all on one thread, so it needs no lock.
struct Query {
    bool done = false;
    bool failed = false;
    std::optional<std::string> defaultSource;
    bool sourceExists = false;
};

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* query = static_cast<Query*>(userdata);
    // The final call carries no source. A negative value means the lookup failed, for instance for
    // an unknown name, and sourceExists then stays false.
    if (eol != 0) {
        query->done = true;
        return;
    }
    if (info) query->sourceExists = true;
}

void onServerInfo(pa_context* context, const pa_server_info* info, void* userdata) {
    auto* query = static_cast<Query*>(userdata);
    // No default source is a complete answer, not a failure: the query ends with sourceExists
    // still false.
    if (!info || !info->default_source_name || !*info->default_source_name) {
        query->done = true;
        return;
    }
    query->defaultSource = info->default_source_name;
    pa_operation* op = pa_context_get_source_info_by_name(context, info->default_source_name, onSourceInfo, query);
    if (op)
        pa_operation_unref(op);
    else
        query->done = true;
}

void onState(pa_context* context, void* userdata) {
    auto* query = static_cast<Query*>(userdata);
    switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            pa_operation* op = pa_context_get_server_info(context, onServerInfo, query);
            if (op)
                pa_operation_unref(op);
            else
                query->failed = true;
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            query->failed = true;
            break;
        default:
            break;
    }
}

}  // namespace

std::optional<std::string> defaultCaptureSource(double timeoutSeconds) {
    pa_mainloop* mainloop = pa_mainloop_new();
    if (!mainloop) return std::nullopt;
    pa_context* context = pa_context_new(pa_mainloop_get_api(mainloop), "Zelvo");
    Query query;
    if (context) {
        pa_context_set_state_callback(context, onState, &query);
        // Never start a sound server of our own: use the desktop's or none.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) query.failed = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
        while (!query.done && !query.failed && std::chrono::steady_clock::now() < deadline) {
            // Waits at most 50 ms (the argument is in microseconds), so the deadline is checked
            // again even when the server sends nothing.
            pa_mainloop_prepare(mainloop, 50 * 1000);
            pa_mainloop_poll(mainloop);
            pa_mainloop_dispatch(mainloop);
        }
        // Disconnecting a live context reports it as terminated through onState, which sets failed
        // even after a good answer. The result below therefore rests on done and sourceExists
        // alone.
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(mainloop);
    if (query.done && query.sourceExists) return query.defaultSource;
    return std::nullopt;
}

PulseAudio::PulseAudio() { connectToSoundServer(); }

void PulseAudio::requestMicrophoneAccess(std::function<void(bool granted)> completion) {
    // The query can block for up to about five seconds, so it gets its own thread. The completion
    // runs on that thread, not the caller's, and whatever it captures has to stay valid until
    // then.
    std::thread([completion = std::move(completion)] {
        pthread_setname_np(pthread_self(), "MicAccess");
        completion(defaultCaptureSource(5.0).has_value());
    }).detach();
}

Result<std::unique_ptr<platform::Recorder>> PulseAudio::createRecorder(const std::string& path,
                                                                       const platform::RecorderSettings& settings) {
    return createPulseRecorder(path, settings);
}

}  // namespace zelvo::linux_platform
