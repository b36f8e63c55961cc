#pragma once
#include <functional>

namespace zelvo::test {

// Polls the condition about every 20 ms; true as soon as it holds, false at the timeout.
bool waitUntil(const std::function<bool()>& condition, double timeoutSeconds);

}  // namespace zelvo::test
