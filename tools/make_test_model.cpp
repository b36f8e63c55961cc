// Writes a whisper.cpp ggml model file with tiny dimensions and no tensors. whisper.cpp
// loads such a file as an "empty model for testing": whisper-server starts in
// milliseconds and answers every inference request, with an empty transcript.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kMagic = 0x67676d6c;  // "ggml"
constexpr std::int32_t kMels = 80;
constexpr std::int32_t kFftBins = 1 + 400 / 2;  // whisper.cpp asserts 1 + WHISPER_N_FFT / 2

struct Hyperparameters {
    std::int32_t n_vocab = 51865;  // the smallest multilingual count, so that "--language auto" works
    std::int32_t n_audio_ctx = 1500;
    std::int32_t n_audio_state = 64;
    std::int32_t n_audio_head = 1;
    std::int32_t n_audio_layer = 1;
    std::int32_t n_text_ctx = 448;
    std::int32_t n_text_state = 64;
    std::int32_t n_text_head = 1;
    std::int32_t n_text_layer = 1;
    std::int32_t n_mels = kMels;
    std::int32_t ftype = 1;  // f16: the convolution kernels refuse f32
};

void put32(std::FILE* f, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) std::fputc((v >> (8 * i)) & 0xFF, f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.bin\n", argv[0]);
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }

    put32(f, kMagic);
    const Hyperparameters h;
    for (std::int32_t v : {h.n_vocab, h.n_audio_ctx, h.n_audio_state, h.n_audio_head, h.n_audio_layer, h.n_text_ctx,
                           h.n_text_state, h.n_text_head, h.n_text_layer, h.n_mels, h.ftype})
        put32(f, static_cast<std::uint32_t>(v));

    // Mel filters, all zero: only their shape matters.
    put32(f, kMels);
    put32(f, kFftBins);
    for (int i = 0; i < kMels * kFftBins; ++i) put32(f, 0);

    // The decoder looks " " up by name; whisper.cpp invents the remaining tokens itself.
    const std::vector<std::string> vocabulary = {" "};
    put32(f, static_cast<std::uint32_t>(vocabulary.size()));
    for (const auto& word : vocabulary) {
        put32(f, static_cast<std::uint32_t>(word.size()));
        std::fwrite(word.data(), 1, word.size(), f);
    }

    if (std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
