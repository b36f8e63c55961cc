// A model download from a local server against a plain copy of the same file on the same
// disk, and the memory of the downloading process while a 1 GB file comes in. The files
// are made in a temporary directory and removed afterwards.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/net/curl_download_session.h"
#include "platform/qt/qt_event_loop.h"
#include "support/http_server.h"

namespace {

using namespace zelvo;
using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kMiB = 1024 * 1024;

class Scratch {
public:
    Scratch() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/zelvo-bench-XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    bool ok() const { return !path_.empty(); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Bytes that no layer can shortcut: every mebibyte differs.
bool makeFile(const std::string& path, std::uint64_t mebibytes) {
    std::ofstream out(path, std::ios::binary);
    std::string block(kMiB, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 % 251);
    for (std::uint64_t m = 0; m < mebibytes && out; ++m) {
        block.replace(0, sizeof m, reinterpret_cast<const char*>(&m), sizeof m);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return static_cast<bool>(out);
}

// read/write in the download's buffer size, then synced, as the download syncs its file.
double plainCopy(const std::string& from, const std::string& to) {
    const auto start = Clock::now();
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char> buffer(256 * 1024);
    ssize_t n;
    while (in >= 0 && out >= 0 && (n = ::read(in, buffer.data(), buffer.size())) > 0)
        if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) break;
    if (out >= 0) ::fdatasync(out);
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::unlink(to.c_str());
    return seconds;
}

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.starts_with(prefix)) return std::atol(line.c_str() + prefix.size());
    return -1;
}

struct Download {
    bool ok = false;
    double seconds = 0;
    long peakSampledKiB = 0;  // the largest resident size seen at a progress call
    std::string failure;
};

// Through the session as the daemon uses it: its calls on Qt's main queue, the finish
// moving the file into place. The file is removed afterwards, untimed.
Download download(linux_platform::CurlDownloadSession& session, const std::string& url, const std::string& directory,
                  bool sha256) {
    const std::string destination = directory + "/downloaded.bin";
    Download result;
    bool done = false;
    const auto start = Clock::now();
    auto task = session.downloadTask(
        {.url = url, .directory = directory, .sha256 = sha256},
        {[&](platform::DownloadTask&, std::int64_t, std::int64_t) {
             result.peakSampledKiB = std::max(result.peakSampledKiB, statusKiB("VmRSS"));
         },
         [&](platform::DownloadTask&, const platform::DownloadResponse& response) {
             result.ok = response.status == 200 && ::rename(response.file.c_str(), destination.c_str()) == 0;
         },
         [&](platform::DownloadTask&, const std::optional<platform::DownloadError>& error) {
             if (error) result.failure = error->message;
             done = true;
         }});
    task->start();
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::unlink(destination.c_str());
    result.ok = result.ok && result.failure.empty();
    return result;
}

test::Response serveFile(const std::string& path) {
    test::Response response;
    response.bodyFile = path;
    return response;
}

// The same file downloaded with its SHA-256 computed as it is written and without, and
// copied, side by side in each iteration (the two downloads' order alternating), so that
// the shared disk's drift falls on all three alike. The iteration's time is the download
// with the digest. Argument: the file's size in MiB.
void BM_DownloadAgainstPlainCopy(benchmark::State& state) {
    const auto mebibytes = static_cast<std::uint64_t>(state.range(0));
    Scratch scratch;
    if (!scratch.ok() || !makeFile(scratch.file("model.bin"), mebibytes)) {
        state.SkipWithError("cannot make the file to download");
        return;
    }
    test::HttpServer server([&](const test::Request&) { return serveFile(scratch.file("model.bin")); });
    linux_platform::QtEventLoop loop;
    linux_platform::CurlDownloadSession session(loop);
    double copying = 0, plain = 0, hashed = 0;
    bool hashedFirst = false;
    for (auto _ : state) {
        copying += plainCopy(scratch.file("model.bin"), scratch.file("copy.bin"));
        double seconds[2] = {0, 0};  // without the digest, with it
        for (const bool sha256 : {hashedFirst, !hashedFirst}) {
            const auto got = download(session, server.url("/ggml-model.bin"), scratch.file("."), sha256);
            if (!got.ok) {
                state.SkipWithError(("download failed: " + got.failure).c_str());
                return;
            }
            seconds[sha256] = got.seconds;
        }
        hashedFirst = !hashedFirst;
        plain += seconds[0];
        hashed += seconds[1];
        state.SetIterationTime(seconds[1]);
    }
    const double mib = static_cast<double>(mebibytes) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(mib * kMiB));
    state.counters["copy_MiB_per_s"] = mib / copying;
    state.counters["plain_download_MiB_per_s"] = mib / plain;
    state.counters["download_MiB_per_s"] = mib / hashed;
    state.counters["digest_vs_plain"] = plain / hashed;
    state.counters["plain_vs_copy"] = copying / plain;
}
BENCHMARK(BM_DownloadAgainstPlainCopy)
    ->Arg(256)
    ->ArgName("MiB")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

// The downloading process's resident memory stays where it was while 1 GiB streams to disk.
void BM_DownloadMemory(benchmark::State& state) {
    constexpr std::uint64_t kSize = 1024;
    Scratch scratch;
    if (!scratch.ok() || !makeFile(scratch.file("model.bin"), kSize)) {
        state.SkipWithError("cannot make the file to download");
        return;
    }
    test::HttpServer server([&](const test::Request&) { return serveFile(scratch.file("model.bin")); });
    linux_platform::QtEventLoop loop;
    linux_platform::CurlDownloadSession session(loop);
    for (auto _ : state) {
        const long before = statusKiB("VmRSS");
        // Resets the peak resident size, so that VmHWM afterwards is this download's.
        std::ofstream("/proc/self/clear_refs") << "5";
        const auto got = download(session, server.url("/ggml-large.bin"), scratch.file("."), true);
        if (!got.ok) {
            state.SkipWithError(("download failed: " + got.failure).c_str());
            return;
        }
        state.SetIterationTime(got.seconds);
        state.counters["rss_before_MiB"] = before / 1024.0;
        state.counters["peak_rss_MiB"] = statusKiB("VmHWM") / 1024.0;
        state.counters["peak_seen_at_progress_MiB"] = got.peakSampledKiB / 1024.0;
        state.counters["rss_after_MiB"] = statusKiB("VmRSS") / 1024.0;
        state.counters["file_MiB"] = static_cast<double>(kSize);
    }
}
BENCHMARK(BM_DownloadMemory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
