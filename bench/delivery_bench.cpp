// The delivery of a transcript: from the answer's arrival to the paste keystroke being
// posted, and the whole delivery with its wait for the application's read and the restore.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "core/log.h"
#include "dictation/delivery.h"
#include "platform/fake/fake_platform.h"
#include "platform/qt/qt_event_loop.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_paste_keystroke.h"

namespace {

using namespace zelvo;

// The real paste keystroke, noting when it has been posted.
class PasteTimer : public platform::PasteKeystroke {
public:
    bool post() override {
        const bool sent = keys_.post();
        posted = std::chrono::steady_clock::now();
        return sent;
    }
    std::string via() const override { return keys_.via(); }
    std::chrono::steady_clock::time_point posted;

private:
    linux_platform::X11PasteKeystroke keys_;
};

void BM_AnswerToPasteKeystroke(benchmark::State& state) {
    fake::FakePlatform fakes;
    // The real loop, so that the wait after the paste takes its time.
    linux_platform::QtEventLoop loop;
    auto services = platform::services();
    services.loop = &loop;
    platform::install(services);
    std::chrono::steady_clock::time_point pasted;
    fakes.paste.onPaste = [&] { pasted = std::chrono::steady_clock::now(); };
    // An application that reads at once: the real wait is then the short one after its read.
    fakes.clipboard.applicationReadsAfter = 0.0;
    const platform::ClipboardItem userItem{{{"text/plain", "what the user had"}, {"text/html", "<b>what</b>"}}};
    for (auto _ : state) {
        fakes.clipboard.items = {userItem};
        const auto start = std::chrono::steady_clock::now();
        deliverTranscript("Hello there, this is a dictated sentence.", -20.0f);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>((state.range(0) ? end : pasted) - start).count());
    }
}
// 0: up to the keystroke; 1: the whole delivery.
BENCHMARK(BM_AnswerToPasteKeystroke)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The same on the X server of $DISPLAY: the clipboard owner thread takes the selection
// and the paste keystroke goes through XTest. With no application reading the clipboard,
// the whole delivery waits out the bound for its read.
void BM_AnswerToPasteKeystrokeOnX11(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no X display");
        return;
    }
    fake::FakePlatform fakes;
    // One owner for both runs, as in the daemon: a second would find the first one's
    // window still named as the owner and wait for it.
    static linux_platform::X11Clipboard clipboard;
    static PasteTimer keys;
    linux_platform::QtEventLoop loop;
    auto services = platform::services();
    services.loop = &loop;
    services.clipboard = &clipboard;
    services.pasteKeystroke = &keys;
    platform::install(services);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        deliverTranscript("Hello there, this is a dictated sentence.", -20.0f);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>((state.range(0) ? end : keys.posted) - start).count());
    }
}
BENCHMARK(BM_AnswerToPasteKeystrokeOnX11)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
