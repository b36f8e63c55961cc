#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace zelvo::platform {

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // The characters the key with this virtual key code types in the current layout
    // with no modifier held (UTF-8, as typed, not upper-cased); none when there is no
    // layout or the key types nothing.
    virtual std::optional<std::string> layoutCharacters(std::int64_t code) = 0;
};

}  // namespace zelvo::platform
