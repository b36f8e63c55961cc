// The delivery of a transcript: from the answer's arrival to the paste keystroke being
// posted, and the whole delivery with its fixed 0.15 s wait and the restore.
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/log.h"
#include "dictation/delivery.h"
#include "platform/fake/fake_platform.h"

namespace {

using namespace zelvo;

void BM_AnswerToPasteKeystroke(benchmark::State& state) {
    fake::FakePlatform fakes;
    hallucinationPhrases = hallucinationPhraseTable();
    std::chrono::steady_clock::time_point pasted;
    fakes.keys.onPaste = [&] { pasted = std::chrono::steady_clock::now(); };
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

}  // namespace
