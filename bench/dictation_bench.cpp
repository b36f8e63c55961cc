// How quickly dictation starts and ends:
// - from asking the recorder to record to the first captured audio (needs a sound
//   server: the default capture source is recorded);
// - the daemon's own time on the stop path (stop, checks, request built and sent,
//   answer read) against a server on 127.0.0.1:8178 that answers at once; the paste
//   that would follow is left out (the answer is blank audio).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/log.h"
#include "core/sounds.h"
#include "dictation/recording.h"
#include "dictation/transcription.h"
#include "platform/fake/fake_platform.h"
#include "platform/net/curl_session.h"
#include "platform/pulse/pulse_audio.h"
#include "platform/pulse/pulse_recorder.h"
#include "platform/qt/qt_event_loop.h"

namespace {

using namespace zelvo;

std::string scratchDir() {
    static std::string dir = [] {
        char pattern[] = "/tmp/zelvo-bench-XXXXXX";
        return std::string(::mkdtemp(pattern));
    }();
    return dir;
}

void BM_RecordToFirstAudio(benchmark::State& state) {
    if (!linux_platform::defaultCaptureSource(2.0)) {
        state.SkipWithError("no sound server with a capture source");
        return;
    }
    const std::string path = scratchDir() + "/recording.wav";
    for (auto _ : state) {
        auto created = linux_platform::createPulseRecorder(path, platform::RecorderSettings{});
        const auto start = std::chrono::steady_clock::now();
        if (!created || !created.value()->record()) {
            state.SkipWithError(("recording failed: " + created.error()).c_str());
            return;
        }
        while (created.value()->currentTime() <= 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        created.value()->stop();
    }
}
BENCHMARK(BM_RecordToFirstAudio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A recognition server that answers every request at once with blank audio.
class InstantServer {
public:
    InstantServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(8178);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 16) == 0;
        if (ok_) thread_ = std::thread([this] { serve(); });
    }
    ~InstantServer() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return ok_; }

private:
    void serve() {
        while (!stopping_) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            std::string request;
            char buffer[65536];
            std::size_t expected = std::string::npos;
            while (true) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
                const auto end = request.find("\r\n\r\n");
                if (end != std::string::npos && expected == std::string::npos) {
                    const auto at = request.find("Content-Length: ");
                    expected = end + 4 + (at == std::string::npos ? 0 : std::stoul(request.substr(at + 16)));
                }
                if (expected != std::string::npos && request.size() >= expected) break;
            }
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 13\r\nConnection: close\r\n\r\n[BLANK_AUDIO]";
            [[maybe_unused]] auto w = ::write(client, answer.data(), answer.size());
            ::close(client);
        }
    }
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

void BM_StopPath(benchmark::State& state) {
    InstantServer server;
    if (!server.ok()) {
        state.SkipWithError("port 8178 is taken");
        return;
    }
    fake::FakePlatform fakes;
    linux_platform::CurlSession curl;
    auto services = platform::services();
    services.http = &curl;
    platform::install(services);
    outputPath = scratchDir() + "/recording.wav";
    if (auto opened = openLog(scratchDir() + "/helper.log"); !opened) {
        state.SkipWithError(opened.error().c_str());
        return;
    }
    // Three seconds of 16 kHz mono 16-bit audio, as a dictation sends.
    const std::string audio(44 + 3 * 32000, '\x11');
    for (auto _ : state) {
        state.PauseTiming();
        { std::ofstream(outputPath, std::ios::binary) << audio; }
        startRecording();
        fakes.audio.last()->duration = 3.0;
        fakes.audio.last()->power = -20.0f;
        state.ResumeTiming();
        stopRecordingAndTranscribe();
    }
    closeLog();
}
BENCHMARK(BM_StopPath)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
// Qt's application object for the benchmarks that run its event loop, made after the
// daemon's signals are blocked, as in the daemon.
int main(int argc, char** argv) {
    zelvo::linux_platform::blockDaemonSignals();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
