#include "platform/pulse/pulse_recorder.h"

#include "platform/pulse/power_meter.h"

#include <fcntl.h>
#include <pulse/pulseaudio.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include "core/runtime_paths.h"

namespace zelvo::linux_platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long a start may wait on the sound server. A server answers a new stream within
// milliseconds (a live source's first audio follows within about 15 ms); one that has
// not answered by then is not answering.
constexpr auto kAnswerLimit = std::chrono::milliseconds(300);
constexpr double kFirstRetrySeconds = 1, kLastRetrySeconds = 10;

// One connection to the sound server for the life of the process, so that a recording
// starts without a handshake. It is made, and made again after a failure, on the
// mainloop's own thread: no caller ever waits on a server that does not answer for
// longer than the time limit.
class PulseConnection {
public:
    static PulseConnection& shared() {
        static PulseConnection connection;
        return connection;
    }

    pa_threaded_mainloop* mainloop() { return mainloop_; }

    // With the mainloop locked: the ready context, or none. Waits, until the deadline,
    // for an attempt that is under way, and starts one if none is.
    pa_context* readyContext(Clock::time_point deadline) {
        if (isReady()) return context_;
        if (!attemptUnderWay()) attemptNow();
        while (Clock::now() < deadline && attemptUnderWay()) waitForChange(deadline);
        return isReady() ? context_ : nullptr;
    }

    // With the mainloop locked: gives up on a server that has stopped answering; a new
    // connection is made in the background.
    void abandon() {
        discardContext();
        attemptNow();
    }

    // With the mainloop locked, which is released meanwhile: waits until the context or a
    // stream whose state callback is signalState changes its state, or the deadline.
    // Woken by the change itself, not by polling: a stream is ready a fraction of a
    // millisecond after it was asked for.
    void waitForChange(Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0) return;
        timeval when{};
        pa_gettimeofday(&when);
        pa_timeval_add(&when, static_cast<pa_usec_t>(left));
        pa_time_event* timer = api()->time_new(
            api(), &when, [](pa_mainloop_api*, pa_time_event*, const timeval*, void* mainloop) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
            },
            mainloop_);
        if (!timer) {
            pa_threaded_mainloop_unlock(mainloop_);
            ::usleep(1000);
            pa_threaded_mainloop_lock(mainloop_);
            return;
        }
        pa_threaded_mainloop_wait(mainloop_);
        api()->time_free(timer);
    }

    // A stream's state callback, on the mainloop thread: wakes waitForChange.
    static void signalState(pa_stream*, void* mainloop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
    }

private:
    PulseConnection() {
        mainloop_ = pa_threaded_mainloop_new();
        pa_threaded_mainloop_set_name(mainloop_, "PulseAudio");
        pa_threaded_mainloop_start(mainloop_);
        pa_threaded_mainloop_lock(mainloop_);
        timeval now{};
        pa_gettimeofday(&now);
        attemptTimer_ = api()->time_new(api(), &now, &PulseConnection::onAttemptDue, this);
        attemptDue_ = true;
        pa_threaded_mainloop_unlock(mainloop_);
    }

    pa_mainloop_api* api() { return pa_threaded_mainloop_get_api(mainloop_); }

    bool isReady() { return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY; }

    bool attemptUnderWay() {
        if (attemptDue_) return true;
        if (!context_) return false;
        const auto state = pa_context_get_state(context_);
        return PA_CONTEXT_IS_GOOD(state) && state != PA_CONTEXT_READY;
    }

    void attemptNow() {
        retrySeconds_ = kFirstRetrySeconds;
        attemptDue_ = true;
        schedule(0);
    }

    void retryLater() {
        schedule(retrySeconds_);
        retrySeconds_ = std::min(retrySeconds_ * 2, kLastRetrySeconds);
    }

    void schedule(double seconds) {
        timeval when{};
        pa_gettimeofday(&when);
        pa_timeval_add(&when, static_cast<pa_usec_t>(seconds * PA_USEC_PER_SEC));
        api()->time_restart(attemptTimer_, &when);
    }

    // On the mainloop thread.
    static void onAttemptDue(pa_mainloop_api* api, pa_time_event* timer, const timeval*, void* userdata) {
        api->time_restart(timer, nullptr);
        auto* self = static_cast<PulseConnection*>(userdata);
        self->connect();
        // A start waiting for this attempt sees how it went, even one that failed at once.
        pa_threaded_mainloop_signal(self->mainloop_, 0);
    }

    void connect() {
        attemptDue_ = false;
        discardContext();
        context_ = pa_context_new(api(), "Zelvo");
        if (!context_) {
            retryLater();
            return;
        }
        pa_context_set_state_callback(context_, &PulseConnection::onContextState, this);
        // Never start a sound server of our own: use the desktop's or none.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 &&
            pa_context_get_state(context_) != PA_CONTEXT_FAILED) {
            retryLater();  // a failed state has already scheduled the retry
        }
    }

    static void onContextState(pa_context* context, void* userdata) {
        auto* self = static_cast<PulseConnection*>(userdata);
        const auto state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) self->retrySeconds_ = kFirstRetrySeconds;
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) self->retryLater();
        pa_threaded_mainloop_signal(self->mainloop_, 0);
    }

    void discardContext() {
        if (!context_) return;
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_time_event* attemptTimer_ = nullptr;
    pa_context* context_ = nullptr;
    bool attemptDue_ = false;
    double retrySeconds_ = kFirstRetrySeconds;
};

class PulseRecorder : public platform::Recorder {
public:
    PulseRecorder(SNDFILE* file, int fd, const platform::RecorderSettings& settings)
        : file_(file), fd_(fd), rate_(static_cast<int>(settings.sampleRate)), channels_(settings.channels),
          meter_(static_cast<std::size_t>(rate_ * settings.channels / 10)) {}

    ~PulseRecorder() override { stop(); }

    void setMeteringEnabled(bool enabled) override { metering_ = enabled; }
    bool prepareToRecord() override { return file_ != nullptr; }

    bool record() override {
        if (!file_ || stream_) return false;
        const auto deadline = Clock::now() + kAnswerLimit;
        auto& connection = PulseConnection::shared();
        pa_threaded_mainloop_lock(connection.mainloop());
        bool ready = false;
        if (pa_context* context = connection.readyContext(deadline)) {
            const pa_sample_spec format{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(rate_),
                                      static_cast<std::uint8_t>(channels_)};
            stream_ = pa_stream_new(context, "Dictation", &format, nullptr);
            if (stream_) {
                pa_stream_set_read_callback(stream_, &PulseRecorder::onReadable, this);
                pa_stream_set_state_callback(stream_, &PulseConnection::signalState, connection.mainloop());
                // Small fragments: the first audio arrives within milliseconds.
                pa_buffer_attr attr{};
                attr.maxlength = static_cast<std::uint32_t>(-1);
                attr.fragsize = static_cast<std::uint32_t>(rate_ * channels_ * 2 / 100);
                bool answered = true;
                if (pa_stream_connect_record(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) == 0) {
                    for (;;) {
                        const auto state = pa_stream_get_state(stream_);
                        if (state == PA_STREAM_READY) {
                            ready = true;
                            break;
                        }
                        if (!PA_STREAM_IS_GOOD(state)) break;
                        if (Clock::now() >= deadline) {
                            answered = false;
                            break;
                        }
                        connection.waitForChange(deadline);
                    }
                }
                if (stream_) pa_stream_set_state_callback(stream_, nullptr, nullptr);
                if (!ready) releaseStream();
                if (!answered) connection.abandon();
            }
        }
        pa_threaded_mainloop_unlock(connection.mainloop());
        return ready;
    }

    void updateMeters() override {
        if (!metering_) return;
        std::lock_guard lock(mutex_);
        power_ = meter_.power();
    }

    float averagePower(int) override { return power_; }

    double currentTime() override {
        std::lock_guard lock(mutex_);
        return static_cast<double>(frames_) / rate_;
    }

    void stop() override {
        if (stream_) {
            auto& connection = PulseConnection::shared();
            pa_threaded_mainloop_lock(connection.mainloop());
            releaseStream();
            pa_threaded_mainloop_unlock(connection.mainloop());
        }
        std::lock_guard lock(mutex_);
        if (file_) {
            sf_close(file_);  // writes the final header sizes
            file_ = nullptr;
            ::close(fd_);
        }
    }

private:
    // With the mainloop locked.
    void releaseStream() {
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    // On the sound server's thread, with the mainloop locked.
    static void onReadable(pa_stream* stream, std::size_t, void* userdata) {
        auto* self = static_cast<PulseRecorder*>(userdata);
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            self->append(static_cast<const std::int16_t*>(data), bytes / 2);
            pa_stream_drop(stream);
        }
    }

    // A hole in the stream (no data) is recorded as silence, keeping the duration true.
    void append(const std::int16_t* samples, std::size_t count) {
        std::vector<std::int16_t> silence;
        if (!samples) {
            silence.assign(count, 0);
            samples = silence.data();
        }
        std::lock_guard lock(mutex_);
        if (!file_) return;
        // What a full disk keeps out of the file is not recorded: the duration is the file's.
        const sf_count_t written = sf_write_short(file_, samples, static_cast<sf_count_t>(count));
        if (written > 0) frames_ += static_cast<std::size_t>(written) / static_cast<std::size_t>(channels_);
        meter_.append(samples, count);
    }

    SNDFILE* file_;
    int fd_;
    const int rate_;
    const int channels_;
    pa_stream* stream_ = nullptr;
    std::atomic<bool> metering_{false};
    std::mutex mutex_;
    PowerMeter meter_;
    std::size_t frames_ = 0;
    float power_ = -160.0f;
};

}  // namespace

void connectToSoundServer() { PulseConnection::shared(); }

Result<std::unique_ptr<platform::Recorder>> createPulseRecorder(const std::string& path,
                                                                const platform::RecorderSettings& settings) {
    if (settings.bitDepth != 16 || settings.isFloat || settings.isBigEndian || settings.channels < 1 ||
        settings.sampleRate < 1000) {
        return fail("unsupported recorder settings");
    }
    // The recording holds what the user said: owner-only, and never through a link.
    auto created = createRuntimeFile(path, O_RDWR);
    if (!created) return fail(created.error());
    const int fd = *created;
    SF_INFO info{};
    info.samplerate = static_cast<int>(settings.sampleRate);
    info.channels = settings.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file) {
        const std::string why = sf_strerror(nullptr);
        ::close(fd);
        return fail("could not write a WAVE file at " + path + ": " + why);
    }
    return std::unique_ptr<platform::Recorder>(std::make_unique<PulseRecorder>(file, fd, settings));
}

}  // namespace zelvo::linux_platform
