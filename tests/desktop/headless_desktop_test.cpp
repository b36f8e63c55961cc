// The desktop the other desktop tests stand on: a fault here would show up there as
// a daemon fault (its own start cue heard as speech, a silent microphone).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/desktop.h"
#include "support/wait.h"

namespace zelvo::test {
namespace {

std::uint32_t littleEndian(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// How many 16-bit samples of raw little-endian PCM are clearly not silence.
std::size_t loudSamples(const std::string& pcm, std::size_t from = 0) {
    std::size_t count = 0;
    for (std::size_t i = from; i + 1 < pcm.size(); i += 2) {
        const auto sample = static_cast<std::int16_t>(littleEndian(pcm, i, 2));
        if (std::abs(sample) > 1000) ++count;
    }
    return count;
}

TEST(HeadlessDesktop, MicrophoneHearsWhatIsPlayedIntoItButNotTheSpeakers) {
    HeadlessDesktop desktop;
    const std::string speech = desktop.makeSpeech("testing one two three");
    const std::string wav = readFile(speech);
    ASSERT_GT(wav.size(), 44u);
    ASSERT_EQ(wav.substr(0, 4), "RIFF");
    const std::size_t fmt = wav.find("fmt ");
    ASSERT_NE(fmt, std::string::npos);
    EXPECT_EQ(littleEndian(wav, fmt + 10, 2), 1u) << "channels";
    EXPECT_EQ(littleEndian(wav, fmt + 12, 4), 16000u) << "sample rate";
    EXPECT_EQ(littleEndian(wav, fmt + 22, 2), 16u) << "bits per sample";
    const std::size_t data = wav.find("data");
    ASSERT_NE(data, std::string::npos);
    const std::size_t spoken = loudSamples(wav, data + 8);
    ASSERT_GT(spoken, 1000u);

    SpawnOptions options;
    options.environment = desktop.environment();
    Process recorder({"parec", "--latency-msec=10", "--format=s16le", "--rate=16000", "--channels=1"}, options);
    ASSERT_TRUE(waitUntil([&] { return !run({"pactl", "list", "short", "source-outputs"}, options.environment).out.empty(); }, 20));

    // To the default sink first (where the daemon's cues go), then into the microphone.
    ASSERT_TRUE(run({"paplay", speech}, options.environment, 60).ok());
    desktop.playIntoMicrophone(speech);
    ASSERT_TRUE(waitUntil([&] { return loudSamples(recorder.standardOutput()) > spoken * 4 / 5; }, 20))
        << "the microphone heard nothing";
    // Resampling through the sink blurs the count a little; hearing both would double it.
    EXPECT_LT(loudSamples(recorder.standardOutput()), spoken * 3 / 2) << "the microphone heard the speakers too";
}

TEST(HeadlessDesktop, TakesScreenshotsOfTheWholeScreen) {
    HeadlessDesktop desktop(DesktopOptions{true, true, false});
    const std::string png = desktop.scratch("screen.png");
    desktop.screenshot(png);
    const std::string bytes = readFile(png);
    ASSERT_GT(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    EXPECT_EQ(bigEndian32(bytes, 16), 1280u);
    EXPECT_EQ(bigEndian32(bytes, 20), 800u);
}

}  // namespace
}  // namespace zelvo::test
