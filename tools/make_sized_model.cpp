// Writes a whisper.cpp ggml model file with the real dimensions of whisper tiny, base or
// small and random weights, for measuring the server's encoder: its cost depends on the
// shapes alone. The transcript is nonsense. The decoder's last layer norm is set so that
// every step favours the end-of-text token, which keeps each request's decoding to a few
// steps: only the encoder is being measured.
//   make_sized_model tiny|base|small OUT.bin
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kMagic = 0x67676d6c;  // "ggml"
constexpr std::int32_t kMels = 80;
constexpr std::int32_t kFftBins = 1 + 400 / 2;
constexpr std::int32_t kVocab = 51865;  // multilingual, so that "--language auto" works
constexpr std::int32_t kEndOfText = 50257;  // whisper.cpp's multilingual end-of-text token
constexpr std::int32_t kAudioContext = 1500;
constexpr std::int32_t kTextContext = 448;
constexpr std::int32_t kF32 = 0;
constexpr std::int32_t kF16 = 1;

struct Size {
    const char* name;
    std::int32_t state, heads, layers;
};
constexpr Size kSizes[] = {{"tiny", 384, 6, 4}, {"base", 512, 8, 6}, {"small", 768, 12, 12}};

class Writer {
public:
    explicit Writer(std::FILE* f) : f_(f) {}

    void put32(std::uint32_t v) {
        unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        std::fwrite(b, 1, 4, f_);
    }

    void word(const std::string& text) {
        put32(static_cast<std::uint32_t>(text.size()));
        std::fwrite(text.data(), 1, text.size(), f_);
    }

    // A tensor in the file's layout: dimensions innermost first, its name, its data.
    // Filled with `fill` if given, else with small random values.
    void tensor(const std::string& name, std::vector<std::int32_t> shape, std::int32_t type,
                const float* fill = nullptr) {
        put32(static_cast<std::uint32_t>(shape.size()));
        put32(static_cast<std::uint32_t>(name.size()));
        put32(static_cast<std::uint32_t>(type));
        std::size_t count = 1;
        for (auto n : shape) {
            put32(static_cast<std::uint32_t>(n));
            count *= static_cast<std::size_t>(n);
        }
        std::fwrite(name.data(), 1, name.size(), f_);
        if (type == kF16) {
            std::vector<std::uint16_t> data(count);
            for (std::size_t i = 0; i < count; ++i) data[i] = half(fill ? fill[i] : random());
            std::fwrite(data.data(), sizeof data[0], count, f_);
        } else {
            std::vector<float> data(count);
            for (std::size_t i = 0; i < count; ++i) data[i] = fill ? fill[i] : random();
            std::fwrite(data.data(), sizeof data[0], count, f_);
        }
    }

private:
    // Uniform in ±0.05: far from f16's subnormals, which would make the arithmetic slow.
    float random() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        const float unit = static_cast<float>(state_ >> 40) / static_cast<float>(1u << 24);
        const float v = (unit - 0.5f) * 0.1f;
        return std::fabs(v) < 1e-3f ? 1e-3f : v;
    }

    // Truncating; what would be subnormal is written as zero (the values stay within ±1).
    static std::uint16_t half(float value) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, 4);
        const std::uint32_t sign = (bits >> 16) & 0x8000;
        if (std::fabs(value) < 6.2e-5f) return static_cast<std::uint16_t>(sign);
        const std::int32_t exponent = static_cast<std::int32_t>((bits >> 23) & 0xFF) - 127 + 15;
        const std::uint32_t mantissa = (bits >> 13) & 0x3FF;
        return static_cast<std::uint16_t>(sign | (static_cast<std::uint32_t>(exponent) << 10) | mantissa);
    }

    std::FILE* f_;
    std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// The blocks' tensors in whisper.cpp's naming; `prefix` is "encoder.blocks.N." or
// "decoder.blocks.N." ("cross_" for the decoder's cross attention).
void attention(Writer& w, const std::string& prefix, const std::string& kind, std::int32_t n) {
    w.tensor(prefix + kind + "_ln.weight", {n}, kF32);
    w.tensor(prefix + kind + "_ln.bias", {n}, kF32);
    w.tensor(prefix + kind + ".query.weight", {n, n}, kF16);
    w.tensor(prefix + kind + ".query.bias", {n}, kF32);
    w.tensor(prefix + kind + ".key.weight", {n, n}, kF16);
    w.tensor(prefix + kind + ".value.weight", {n, n}, kF16);
    w.tensor(prefix + kind + ".value.bias", {n}, kF32);
    w.tensor(prefix + kind + ".out.weight", {n, n}, kF16);
    w.tensor(prefix + kind + ".out.bias", {n}, kF32);
}

void mlp(Writer& w, const std::string& prefix, std::int32_t n) {
    w.tensor(prefix + "mlp_ln.weight", {n}, kF32);
    w.tensor(prefix + "mlp_ln.bias", {n}, kF32);
    w.tensor(prefix + "mlp.0.weight", {n, 4 * n}, kF16);
    w.tensor(prefix + "mlp.0.bias", {4 * n}, kF32);
    w.tensor(prefix + "mlp.2.weight", {4 * n, n}, kF16);
    w.tensor(prefix + "mlp.2.bias", {n}, kF32);
}

void writeModel(Writer& w, const Size& size) {
    const std::int32_t n = size.state;
    w.put32(kMagic);
    for (std::int32_t v : {kVocab, kAudioContext, n, size.heads, size.layers, kTextContext, n, size.heads, size.layers,
                           kMels, kF16})
        w.put32(static_cast<std::uint32_t>(v));

    // Mel filters, all zero: only their shape matters to the encoder's cost.
    w.put32(kMels);
    w.put32(kFftBins);
    for (int i = 0; i < kMels * kFftBins; ++i) w.put32(0);

    // The decoder looks " " up by name; whisper.cpp invents the remaining tokens itself.
    w.put32(1);
    w.word(" ");

    w.tensor("encoder.positional_embedding", {n, kAudioContext}, kF32);
    w.tensor("encoder.conv1.weight", {3, kMels, n}, kF16);
    w.tensor("encoder.conv1.bias", {1, n}, kF32);
    w.tensor("encoder.conv2.weight", {3, n, n}, kF16);
    w.tensor("encoder.conv2.bias", {1, n}, kF32);
    w.tensor("encoder.ln_post.weight", {n}, kF32);
    w.tensor("encoder.ln_post.bias", {n}, kF32);
    for (int i = 0; i < size.layers; ++i) {
        const std::string prefix = "encoder.blocks." + std::to_string(i) + ".";
        mlp(w, prefix, n);
        attention(w, prefix, "attn", n);
    }

    // The last norm's output is its bias alone (weight 0), all ones, and the end-of-text
    // token's embedding is all ones too: its logit, n, dwarfs every other.
    const std::vector<float> zeros(static_cast<std::size_t>(n), 0.0f), ones(static_cast<std::size_t>(n), 1.0f);
    std::vector<float> embedding(static_cast<std::size_t>(n) * kVocab);
    for (std::size_t i = 0; i < embedding.size(); ++i)
        embedding[i] = static_cast<float>((i * 2654435761u) % 1000) / 1000.0f * 0.1f - 0.05f + 1e-4f;
    std::fill_n(embedding.begin() + static_cast<long>(kEndOfText) * n, n, 1.0f);
    w.tensor("decoder.positional_embedding", {n, kTextContext}, kF32);
    w.tensor("decoder.token_embedding.weight", {n, kVocab}, kF16, embedding.data());
    w.tensor("decoder.ln.weight", {n}, kF32, zeros.data());
    w.tensor("decoder.ln.bias", {n}, kF32, ones.data());
    for (int i = 0; i < size.layers; ++i) {
        const std::string prefix = "decoder.blocks." + std::to_string(i) + ".";
        mlp(w, prefix, n);
        attention(w, prefix, "attn", n);
        attention(w, prefix, "cross_attn", n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Size* size = nullptr;
    if (argc == 3)
        for (const auto& s : kSizes)
            if (std::strcmp(argv[1], s.name) == 0) size = &s;
    if (!size) {
        std::fprintf(stderr, "usage: %s tiny|base|small OUT.bin\n", argv[0]);
        return 2;
    }
    const std::string partial = std::string(argv[2]) + ".partial";
    std::FILE* f = std::fopen(partial.c_str(), "wb");
    if (!f) {
        std::perror(partial.c_str());
        return 1;
    }
    Writer writer(f);
    writeModel(writer, *size);
    if (std::ferror(f) || std::fclose(f) != 0 || std::rename(partial.c_str(), argv[2]) != 0) {
        std::perror(argv[2]);
        std::remove(partial.c_str());
        return 1;
    }
    return 0;
}
