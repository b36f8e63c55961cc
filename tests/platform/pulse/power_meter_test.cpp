#include "platform/pulse/power_meter.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelvo {
namespace {

using linux_platform::PowerMeter;

constexpr std::size_t kWindow = 1600;  // 100 ms at 16 kHz

std::vector<std::int16_t> square(std::size_t count, std::int16_t high, std::int16_t low) {
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = i % 2 ? high : low;
    return samples;
}

std::vector<std::int16_t> fullScale(std::size_t count) { return square(count, 32767, -32768); }

TEST(PowerMeter, ReadsTheLevelOfTheLastWindowInDecibelsFullScale) {
    struct Case {
        const char* what;
        std::vector<std::int16_t> samples;
        float expected;
        float tolerance;
    };
    const std::vector<Case> cases = {
        {"nothing yet", {}, -160.0f, 0},
        {"silence", std::vector<std::int16_t>(kWindow, 0), -160.0f, 0},
        {"a full-scale square wave", fullScale(kWindow), 0.0f, 0.001f},
        {"one step either side of zero", square(kWindow, 1, -1), -90.31f, 0.01f},
    };
    for (const auto& c : cases) {
        PowerMeter meter(kWindow);
        meter.append(c.samples.data(), c.samples.size());
        EXPECT_NEAR(meter.power(), c.expected, c.tolerance) << c.what;
    }
}

TEST(PowerMeter, LoudSpeechFollowedBySilenceReadsTheSilence) {
    PowerMeter meter(kWindow);
    const auto loud = fullScale(kWindow);
    const std::vector<std::int16_t> quiet(kWindow, 0);
    meter.append(loud.data(), loud.size());
    EXPECT_NEAR(meter.power(), 0.0f, 0.001f);
    // In pieces of 10 ms, as the sound server hands them over.
    for (std::size_t done = 0; done < quiet.size(); done += 160) meter.append(quiet.data() + done, 160);
    EXPECT_EQ(meter.power(), -160.0f) << "the last 100 ms, not an average since the start";
    meter.append(loud.data(), 800);
    EXPECT_NEAR(meter.power(), -3.01f, 0.01f) << "half the window loud again";
}

}  // namespace
}  // namespace zelvo
