#pragma once
// A clipboard of items whose reads a test can make fail or slow.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/services.h"

namespace zelvo::fake {

// A clipboard of items in memory; every change is recorded, and a type can be made
// unreadable.
class FakeClipboard : public platform::Clipboard {
public:
    void limitReads(double totalSeconds) override {
        readLimits.push_back(totalSeconds);
        readTimeLeft = totalSeconds;
    }
    int itemCount() override { return static_cast<int>(items.size()); }
    std::vector<std::string> types(int item) override;
    std::optional<std::string> data(int item, const std::string& type) override;
    void clearContents() override;
    void setPlainText(const std::string& text) override;
    void writeItems(const std::vector<platform::ClipboardItem>& newItems) override;

    std::vector<platform::ClipboardItem> items;
    std::set<std::string> unreadable;
    std::map<std::string, double> readTime;  // how long a type takes to read; none: no time
    std::vector<double> readLimits;
    double readTimeLeft = 1e9;
    std::vector<std::string> history;  // "clear", "text:<text>", "write:<n> items"
};

}  // namespace zelvo::fake
