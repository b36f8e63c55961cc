#pragma once
#include <QObject>
#include <QString>
#include <functional>

namespace zelvo::linux_platform {

// Hears the notification service's signals, for the notifications that offer their whole
// text; destroyed with the dialogs, which ends every answer still to come.
class NotificationAnswers : public QObject {
    Q_OBJECT
public:
    std::function<void(unsigned id)> chosen, closed;
public slots:
    void actionInvoked(uint id, const QString& action) {
        if (action == QStringLiteral("default") && chosen) chosen(id);
    }
    void notificationClosed(uint id, uint) {
        if (closed) closed(id);
    }
};

}  // namespace zelvo::linux_platform
