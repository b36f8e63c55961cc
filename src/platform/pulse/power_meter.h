#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelvo::linux_platform {

// Average power of 16-bit samples in dB full scale; -160 for silence or none.
float averagePowerDb(const std::int16_t* samples, std::size_t count);

// The average power of the most recent window of samples (100 ms for a recorder), as
// a level meter shows it: what was said last, not an average of the whole recording.
class PowerMeter {
public:
    explicit PowerMeter(std::size_t windowSamples) : window_(windowSamples) {}

    void append(const std::int16_t* samples, std::size_t count);
    float power() const { return averagePowerDb(recent_.data(), recent_.size()); }

private:
    const std::size_t window_;
    std::vector<std::int16_t> recent_;  // a ring once full; a mean needs no order
    std::size_t next_ = 0;
};

}  // namespace zelvo::linux_platform
