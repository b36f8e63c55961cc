#include "platform/fake/fake_clipboard.h"

namespace zelvo::fake {

std::vector<std::string> FakeClipboard::types(int item) {
    std::vector<std::string> result;
    for (const auto& [type, bytes] : items.at(static_cast<std::size_t>(item)).representations) result.push_back(type);
    return result;
}

std::optional<std::string> FakeClipboard::data(int item, const std::string& type) {
    if (readTimeLeft <= 0) return std::nullopt;
    if (auto slow = readTime.find(type); slow != readTime.end()) {
        readTimeLeft -= slow->second;
        if (readTimeLeft < 0) return std::nullopt;  // given up on halfway
    }
    if (unreadable.count(type)) return std::nullopt;
    for (const auto& [t, bytes] : items.at(static_cast<std::size_t>(item)).representations)
        if (t == type) return bytes;
    return std::nullopt;
}

void FakeClipboard::clearContents() {
    items.clear();
    history.push_back("clear");
}

void FakeClipboard::setPlainText(const std::string& text) {
    items = {platform::ClipboardItem{{{"text/plain", text}}}};
    history.push_back("text:" + text);
    if (managerReadsAtOnce) ++textReadCount;
}

void FakeClipboard::writeItems(const std::vector<platform::ClipboardItem>& newItems) {
    items.insert(items.end(), newItems.begin(), newItems.end());
    history.push_back("write:" + std::to_string(newItems.size()) + " items");
}

bool FakeClipboard::waitForTextRead(std::uint64_t seen, double boundSeconds) {
    if (textReadCount > seen) {
        readWaits.push_back(0);
        return true;
    }
    if (applicationReadsAfter && *applicationReadsAfter < boundSeconds) {
        ++textReadCount;
        readWaits.push_back(*applicationReadsAfter);
        return true;
    }
    readWaits.push_back(boundSeconds);
    return false;
}

}  // namespace zelvo::fake
