#pragma once
#include <functional>
#include <string>
#include <vector>

namespace zelvo::test {

// The Qt notices up (QMessageBox windows that are not modal), for tests on Qt's offscreen
// platform.
struct Notice {
    std::string title, text;
    bool operator==(const Notice&) const = default;
};
std::vector<Notice> notices();
void closeNotices();

// Runs Qt's events, where D-Bus answers arrive, until the condition holds or the seconds pass.
bool pumpEventsUntil(const std::function<bool()>& condition, double timeoutSeconds = 10);

}  // namespace zelvo::test
