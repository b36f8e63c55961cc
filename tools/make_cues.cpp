// Writes the daemon's three sound cues as 16-bit mono WAVE files: a bright tick for
// "recording", a soft pop for "pasted" and a low buzz for "rejected".
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

struct Partial {
    double frequency;
    double amplitude;
};

// Builds each sample as a sum of sine partials times an envelope, computed from the sample's own
// time, so no state runs from one sample to the next. The attack must be above zero because the
// envelope divides by it.
std::vector<std::int16_t> tone(double seconds, double decay, std::vector<Partial> partials, double attack = 0.002) {
    const int n = static_cast<int>(seconds * kRate);
    std::vector<std::int16_t> samples(n);
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        double v = 0;
        for (const auto& p : partials) v += p.amplitude * std::sin(2 * kPi * p.frequency * t);
        // Three factors shape the sound: a linear rise over the attack, an exponential decay and a
        // linear fade over the last 5 ms. The start cue has decayed to exp(-0.12 / 0.03), about
        // 0.018, at its end, and the fade takes out that remainder, which could otherwise click.
        const double envelope = std::min(1.0, t / attack) * std::exp(-t / decay) * std::min(1.0, (seconds - t) / 0.005);
        // The clamp keeps partials that add up to more than 1 from overflowing 16 bits; full scale
        // becomes 32000, just under the limit of 32767.
        samples[i] = static_cast<std::int16_t>(std::lround(std::clamp(v * envelope, -1.0, 1.0) * 32000));
    }
    return samples;
}

void put32(std::FILE* f, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) std::fputc((v >> (8 * i)) & 0xFF, f);
}
void put16(std::FILE* f, std::uint16_t v) {
    std::fputc(v & 0xFF, f);
    std::fputc(v >> 8, f);
}

bool writeWave(const std::string& path, const std::vector<std::int16_t>& samples) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const std::uint32_t bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36.
    put32(f, 36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16);
    put16(f, 1);
    put16(f, 1);
    put32(f, kRate);
    put32(f, kRate * 2);
    put16(f, 2);
    put16(f, 16);
    std::fwrite("data", 1, 4, f);
    put32(f, bytes);
    for (auto s : samples) put16(f, static_cast<std::uint16_t>(s));
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_cues DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const bool ok = writeWave(dir + "/start.wav", tone(0.12, 0.03, {{2637, 0.5}, {5274, 0.15}})) &&
                    writeWave(dir + "/pasted.wav", tone(0.09, 0.025, {{740, 0.6}, {1110, 0.2}}, 0.004)) &&
                    writeWave(dir + "/failed.wav", tone(0.35, 0.12, {{147, 0.45}, {294, 0.25}, {441, 0.12}}, 0.01));
    return ok ? 0 : 1;
}
