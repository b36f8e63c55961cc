#pragma once
// A clipboard of items whose reads a test can make fail or slow, and whose readers it
// stands in for.
#include <cstdint>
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
    bool available() override { return isAvailable; }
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
    std::uint64_t textReads() override { return textReadCount; }
    // Returns at once; the wait it stands for is recorded in readWaits.
    bool waitForTextRead(std::uint64_t seen, double boundSeconds) override;

    bool isAvailable = true;
    std::vector<platform::ClipboardItem> items;
    std::set<std::string> unreadable;
    std::map<std::string, double> readTime;  // how long a type takes to read; none: no time
    std::vector<double> readLimits;
    double readTimeLeft = 1e9;
    std::vector<std::string> history;  // "clear", "text:<text>", "write:<n> items"

    // A clipboard manager that reads every new text as soon as it is put on.
    bool managerReadsAtOnce = false;
    // When the focused application reads the text, in seconds after a wait for it began;
    // none: it never does.
    std::optional<double> applicationReadsAfter;
    std::uint64_t textReadCount = 0;
    std::vector<double> readWaits;  // how long each wait for a read lasted
};

}  // namespace zelvo::fake
