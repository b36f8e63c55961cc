#pragma once
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace zelvo::fuzz {

// A broken promise of the code under test ends the run like a crash, so that libFuzzer
// keeps the input that broke it.
inline void require(bool holds, std::string_view promise) {
    if (holds) return;
    std::fprintf(stderr, "Broken promise: %.*s\n", static_cast<int>(promise.size()), promise.data());
    std::abort();
}

}  // namespace zelvo::fuzz
