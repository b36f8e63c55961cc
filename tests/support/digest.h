#pragma once
#include <cstddef>
#include <string>

namespace zelvo::test {

// The SHA-256 of the bytes in lower-case hexadecimal, as the model repository lists it.
std::string sha256Hex(const std::string& bytes);

// Bytes whose every offset is told apart, so that a part put in the wrong place shows.
std::string patternedBytes(std::size_t size, unsigned seed = 1);

}  // namespace zelvo::test
