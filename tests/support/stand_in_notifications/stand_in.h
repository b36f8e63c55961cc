#pragma once
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/stand_in_portal/private_bus.h"

namespace zelvo::test {

// One notification as the stand-in notification service received it.
struct ReceivedNotification {
    std::string appName, appIcon, summary, body;
    unsigned replacesId = 0, id = 0;
    std::vector<std::string> actions;
    int expireTimeout = 0;
};

struct StandInNotificationsOptions {
    bool markup = false;   // reads bodies as markup, as GNOME's does
    bool actions = false;  // offers actions, as GNOME's does
    bool failing = false;  // answers every notification with an error
    bool choosesFirst = false;  // the user's choice of each notification comes before its answer
};

// The stand-in notification service (tests/support/stand_in_notifications) on a bus; it
// owns org.freedesktop.Notifications when the constructor returns.
class StandInNotifications {
public:
    explicit StandInNotifications(const PrivateBus& bus, StandInNotificationsOptions options = {});
    ~StandInNotifications();

    std::vector<ReceivedNotification> received() const;
    // The user chooses the notification (clicks it).
    void choose(unsigned id) const;

private:
    std::string busAddress_, record_;
    std::unique_ptr<Process> process_;
};

}  // namespace zelvo::test
