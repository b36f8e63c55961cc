#pragma once
// The replacement of an installed bundle, done on real folders.
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_replacement.h"

namespace zelvo::fake {

// Moves the replacement into the original's place (not in one step: the fake has no
// reader to keep from seeing neither), or fails as told, touching nothing.
class FakeFileReplacement : public platform::FileReplacement {
public:
    Outcome replaceItem(const std::string& original, const std::string& replacement) override;
    // The (original, replacement) pairs asked for.
    std::vector<std::pair<std::string, std::string>> calls();

    // Set: every replacement fails with this message.
    std::optional<std::string> failure;

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> calls_;
};

}  // namespace zelvo::fake
