// A stand-in for the desktop's notification service, owning org.freedesktop.Notifications
// on the bus of DBUS_SESSION_BUS_ADDRESS. It records each notification it is sent, one JSON
// object a line ({"app_name", "replaces_id", "app_icon", "summary", "body", "actions",
// "expire_timeout", "id"}), and answers:
//   zelvo-stand-in-notifications --record FILE [--markup] [--actions] [--failing] [--chooses-first]
//     --markup: a service that reads bodies as markup (the "body-markup" capability)
//     --actions: one that offers actions (the "actions" capability)
//     --failing: one that answers every Notify with an error, recording nothing
//     --chooses-first: the user chooses each notification, as Choose does, before its
//            Notify is answered: the order in which the daemon may be handed the two
//   control: /org/zelvo/StandInNotifications, interface org.zelvo.StandInNotifications,
//            Choose(u id): the user chooses the notification, as GNOME's does on a click:
//            ActionInvoked(id, "default"), then NotificationClosed(id, 2)
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace {

const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");

class Service : public QDBusVirtualObject {
public:
    Service(QString recordPath, bool markup, bool actions, bool failing, bool choosesFirst)
        : record_(std::move(recordPath)), markup_(markup), actions_(actions), failing_(failing),
          choosesFirst_(choosesFirst) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const auto args = message.arguments();
        const QString member = message.member();
        const auto answer = [&](const QList<QVariant>& values) {
            connection.send(message.createReply(values));
            return true;
        };
        const auto choose = [&](unsigned id) {
            auto invoked = QDBusMessage::createSignal("/org/freedesktop/Notifications", kNotifications, "ActionInvoked");
            invoked << id << QStringLiteral("default");
            auto closed = QDBusMessage::createSignal("/org/freedesktop/Notifications", kNotifications,
                                                     "NotificationClosed");
            closed << id << 2u;
            connection.send(invoked);
            connection.send(closed);
        };
        if (message.path() == "/org/zelvo/StandInNotifications" && member == "Choose" && args.size() == 1) {
            choose(args[0].toUInt());
            return answer({});
        }
        if (message.path() != "/org/freedesktop/Notifications" || message.interface() != kNotifications) {
            connection.send(message.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod",
                                                     "not offered by the stand-in notification service"));
            return true;
        }
        if (member == "GetCapabilities") {
            QStringList capabilities{"body"};
            if (markup_) capabilities << "body-markup";
            if (actions_) capabilities << "actions";
            return answer({capabilities});
        }
        if (member == "GetServerInformation") return answer({"stand-in", "zelvo", "1", "1.2"});
        if (member == "Notify" && message.signature() == "susssasa{sv}i") {
            if (failing_) {
                connection.send(message.createErrorReply("org.freedesktop.DBus.Error.Failed", "the stand-in fails"));
                return true;
            }
            QJsonObject shown{{"app_name", args[0].toString()},   {"replaces_id", qint64(args[1].toUInt())},
                              {"app_icon", args[2].toString()},   {"summary", args[3].toString()},
                              {"body", args[4].toString()},       {"actions", QJsonArray::fromStringList(args[5].toStringList())},
                              {"expire_timeout", args[7].toInt()}, {"id", qint64(shownCount_ + 1)}};
            QFile file(record_);
            if (file.open(QIODevice::Append))
                file.write(QJsonDocument(shown).toJson(QJsonDocument::Compact) + "\n");
            if (choosesFirst_) choose(shownCount_ + 1);
            return answer({++shownCount_});
        }
        connection.send(message.createErrorReply("org.freedesktop.DBus.Error.InvalidArgs", member));
        return true;
    }

private:
    const QString record_;
    const bool markup_, actions_, failing_, choosesFirst_;
    unsigned shownCount_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString recordPath = "/dev/null";
    bool markup = false, actions = false, failing = false, choosesFirst = false;
    const auto arguments = app.arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--markup") markup = true;
        if (arguments[i] == "--actions") actions = true;
        if (arguments[i] == "--failing") failing = true;
        if (arguments[i] == "--chooses-first") choosesFirst = true;
        if (arguments[i] == "--record" && i + 1 < arguments.size()) recordPath = arguments[++i];
    }
    auto bus = QDBusConnection::sessionBus();
    Service service(recordPath, markup, actions, failing, choosesFirst);
    if (!bus.registerVirtualObject("/", &service, QDBusConnection::SubPath) ||
        !bus.registerService(kNotifications)) {
        std::fprintf(stderr, "stand-in notifications: cannot serve on the bus: %s\n",
                     bus.lastError().message().toUtf8().constData());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
