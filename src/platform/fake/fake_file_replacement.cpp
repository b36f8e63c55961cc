#include "platform/fake/fake_file_replacement.h"

#include <filesystem>

namespace zelvo::fake {

Outcome FakeFileReplacement::replaceItem(const std::string& original, const std::string& replacement) {
    {
        std::lock_guard lock(mutex_);
        calls_.emplace_back(original, replacement);
    }
    if (failure) return fail(*failure);
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(original, error)) || !fs::exists(fs::symlink_status(replacement, error)))
        return fail("No such file or directory");
    fs::remove_all(original, error);
    if (!error) fs::rename(replacement, original, error);
    if (error) return fail(error.message());
    return {};
}

std::vector<std::pair<std::string, std::string>> FakeFileReplacement::calls() {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace zelvo::fake
