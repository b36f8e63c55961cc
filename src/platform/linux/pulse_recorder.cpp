#include "platform/linux/pulse_recorder.h"

#include "platform/linux/power_meter.h"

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

// One connection to the sound server for the life of the process, made on first use
// and made again when it has failed: a recording then starts without a handshake.
class PulseConnection {
public:
    static PulseConnection& shared() {
        static PulseConnection connection;
        return connection;
    }

    pa_threaded_mainloop* mainloop() { return mainloop_; }

    // With the mainloop locked: a ready context, or none within the time limit.
    pa_context* readyContext(double timeoutSeconds) {
        if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return context_;
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "Zelvo");
        if (!context_) return nullptr;
        pa_context_set_state_callback(
            context_, [](pa_context*, void* m) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(m), 0); },
            mainloop_);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return nullptr;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
        for (;;) {
            const auto state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) return context_;
            if (!PA_CONTEXT_IS_GOOD(state) || std::chrono::steady_clock::now() >= deadline) return nullptr;
            waitBriefly();
        }
    }

    // Lets the mainloop thread run for a moment; the lock is released meanwhile.
    void waitBriefly() {
        pa_threaded_mainloop_unlock(mainloop_);
        ::usleep(1000);
        pa_threaded_mainloop_lock(mainloop_);
    }

private:
    PulseConnection() {
        mainloop_ = pa_threaded_mainloop_new();
        pa_threaded_mainloop_set_name(mainloop_, "PulseAudio");
        pa_threaded_mainloop_start(mainloop_);
    }

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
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
        auto& connection = PulseConnection::shared();
        pa_threaded_mainloop_lock(connection.mainloop());
        bool ready = false;
        if (pa_context* context = connection.readyContext(2.0)) {
            const pa_sample_spec format{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(rate_),
                                      static_cast<std::uint8_t>(channels_)};
            stream_ = pa_stream_new(context, "Dictation", &format, nullptr);
            if (stream_) {
                pa_stream_set_read_callback(stream_, &PulseRecorder::onReadable, this);
                // Small fragments: the first audio arrives within milliseconds.
                pa_buffer_attr attr{};
                attr.maxlength = static_cast<std::uint32_t>(-1);
                attr.fragsize = static_cast<std::uint32_t>(rate_ * channels_ * 2 / 100);
                if (pa_stream_connect_record(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) == 0) {
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                    for (;;) {
                        const auto state = pa_stream_get_state(stream_);
                        if (state == PA_STREAM_READY) {
                            ready = true;
                            break;
                        }
                        if (!PA_STREAM_IS_GOOD(state) || std::chrono::steady_clock::now() >= deadline) break;
                        connection.waitBriefly();
                    }
                }
                if (!ready) releaseStream();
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
        sf_write_short(file_, samples, static_cast<sf_count_t>(count));
        frames_ += count / static_cast<std::size_t>(channels_);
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

Result<std::unique_ptr<platform::Recorder>> createPulseRecorder(const std::string& path,
                                                                const platform::RecorderSettings& settings) {
    if (settings.formatID != 1819304813 || settings.bitDepth != 16 || settings.isFloat || settings.isBigEndian ||
        settings.channels < 1 || settings.sampleRate < 1000) {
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
