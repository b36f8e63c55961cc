/*
 * Computes the level of 16-bit samples in decibels, over a whole buffer or over a sliding window
 * of the latest ones.
 */
#include "platform/pulse/power_meter.h"

#include <algorithm>
#include <cmath>

namespace zelvo::linux_platform {

float averagePowerDb(const std::int16_t* samples, std::size_t count) {
    if (count == 0) return -160.0f;
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    // Samples that are all 16384 give 0.5 here, about -6 dB.
    const double rms = std::sqrt(sum / static_cast<double>(count)) / 32768.0;
    if (rms <= 0) return -160.0f;
    return static_cast<float>(std::max(-160.0, 20.0 * std::log10(rms)));
}

void PowerMeter::append(const std::int16_t* samples, std::size_t count) {
    if (window_ == 0) return;
    for (std::size_t i = 0; i < count; ++i) {
        if (recent_.size() < window_) {
            recent_.push_back(samples[i]);
        } else {
            // Overwrites the oldest sample: with a window of 3, appending 1, 2, 3, 4 leaves 4, 2,
            // 3.
            recent_[next_] = samples[i];
            next_ = (next_ + 1) % window_;
        }
    }
}

}  // namespace zelvo::linux_platform
