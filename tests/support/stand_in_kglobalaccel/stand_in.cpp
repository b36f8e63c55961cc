#include "support/stand_in_kglobalaccel/stand_in.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/temp_dir.h"
#include "support/wait.h"

namespace zelvo::test {

namespace {
std::string nextRecord(const PrivateBus& bus) {
    static int made = 0;
    return bus.scratch("kglobalaccel-" + std::to_string(++made) + ".record");
}
}  // namespace

StandInKGlobalAccel::StandInKGlobalAccel(const PrivateBus& bus, StandInKGlobalAccelOptions options)
    : StandInKGlobalAccel(bus.address(), nextRecord(bus), options) {}

StandInKGlobalAccel::StandInKGlobalAccel(std::string busAddress, std::string recordPath,
                                         StandInKGlobalAccelOptions options)
    : busAddress_(std::move(busAddress)), record_(std::move(recordPath)) {
    writeFile(record_, "");
    std::vector<std::string> command{ZELVO_STAND_IN_KGLOBALACCEL, "--record", record_};
    if (!options.releases) command.push_back("--presses-only");
    if (options.userKey) {
        command.push_back("--user-key");
        command.push_back(std::to_string(*options.userKey));
    }
    process_ = startStandIn(command, busAddress_, "the stand-in kglobalaccel");
}

StandInKGlobalAccel::~StandInKGlobalAccel() = default;

std::vector<std::string> StandInKGlobalAccel::asked() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(record_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string StandInKGlobalAccel::waitForAsked(const std::string& prefix, double timeoutSeconds) const {
    std::string found;
    waitUntil(
        [&] {
            for (const auto& line : asked())
                if (line.rfind(prefix, 0) == 0) found = line;
            return !found.empty();
        },
        timeoutSeconds);
    return found;
}

void StandInKGlobalAccel::press(const std::string& action) const { control("Press", action); }
void StandInKGlobalAccel::release(const std::string& action) const { control("Release", action); }

void StandInKGlobalAccel::control(const std::string& method, const std::string& action) const {
    const auto sent = run({"dbus-send", "--bus=" + busAddress_, "--print-reply", "--dest=org.kde.kglobalaccel",
                           "/org/zelvo/StandInKGlobalAccel", "org.zelvo.StandInKGlobalAccel." + method,
                           "string:" + action},
                          {}, 10);
    EXPECT_TRUE(sent.ok()) << method << ": " << sent.err;
}

void StandInKGlobalAccel::vanish() { process_->stop(); }

}  // namespace zelvo::test
