#include "support/digest.h"

#include "core/digest.h"

namespace zelvo::test {

std::string sha256Hex(const std::string& bytes) { return zelvo::sha256Hex(bytes); }

std::string patternedBytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251 + seed) % 256);
    return bytes;
}

}  // namespace zelvo::test
