#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/stand_in_portal/private_bus.h"

namespace zelvo::test {

// The stand-in kglobalaccel (tests/support/stand_in_kglobalaccel) on a bus; it owns the
// service's name when the constructor returns.
struct StandInKGlobalAccelOptions {
    bool releases = true;         // false: a version that reports presses only
    std::optional<int> userKey;   // a key the user set in KDE's settings earlier
};

class StandInKGlobalAccel {
public:
    explicit StandInKGlobalAccel(const PrivateBus& bus, StandInKGlobalAccelOptions options = {});
    // On any bus, its record kept in the file given.
    StandInKGlobalAccel(std::string busAddress, std::string recordPath, StandInKGlobalAccelOptions options = {});
    ~StandInKGlobalAccel();

    // What it was asked so far, one line each ("register …", "shortcut KEYS|FLAGS",
    // "component NAME").
    std::vector<std::string> asked() const;
    // Waits until a line starting with the prefix has been recorded; the line, or empty.
    std::string waitForAsked(const std::string& prefix, double timeoutSeconds = 10) const;
    // The component's globalShortcutPressed / globalShortcutReleased for the action.
    void press(const std::string& action = "push-to-talk") const;
    void release(const std::string& action = "push-to-talk") const;
    // Ends it: its name leaves the bus.
    void vanish();

private:
    void control(const std::string& method, const std::string& action) const;

    std::string busAddress_, record_;
    std::unique_ptr<Process> process_;
};

}  // namespace zelvo::test
