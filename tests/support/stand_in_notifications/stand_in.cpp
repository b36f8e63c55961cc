#include "support/stand_in_notifications/stand_in.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "support/temp_dir.h"

namespace zelvo::test {

StandInNotifications::StandInNotifications(const PrivateBus& bus, StandInNotificationsOptions options)
    : busAddress_(bus.address()) {
    static int made = 0;
    record_ = bus.scratch("notifications-" + std::to_string(++made) + ".record");
    // The service opens the file only when it records a Notify, so an empty one is made here for
    // received() to read before that.
    writeFile(record_, "");
    std::vector<std::string> command{ZELVO_STAND_IN_NOTIFICATIONS, "--record", record_};
    if (options.markup) command.push_back("--markup");
    if (options.actions) command.push_back("--actions");
    if (options.failing) command.push_back("--failing");
    if (options.choosesFirst) command.push_back("--chooses-first");
    process_ = startStandIn(command, busAddress_, "the stand-in notification service");
}

StandInNotifications::~StandInNotifications() = default;

std::vector<ReceivedNotification> StandInNotifications::received() const {
    std::vector<ReceivedNotification> all;
    std::istringstream in(readFile(record_));
    for (std::string line; std::getline(in, line);) {
        const auto shown = nlohmann::json::parse(line);
        all.push_back({shown["app_name"], shown["app_icon"], shown["summary"], shown["body"],
                       shown["replaces_id"], shown["id"], shown["actions"], shown["expire_timeout"]});
    }
    return all;
}

void StandInNotifications::choose(unsigned id) const {
    const auto sent = run({"dbus-send", "--bus=" + busAddress_, "--print-reply", "--dest=org.freedesktop.Notifications",
                           "/org/zelvo/StandInNotifications", "org.zelvo.StandInNotifications.Choose",
                           "uint32:" + std::to_string(id)},
                          {}, 10);
    EXPECT_TRUE(sent.ok()) << sent.err;
}

}  // namespace zelvo::test
