// A stand-in for the desktop's xdg-desktop-portal, owning its name on the bus of
// DBUS_SESSION_BUS_ADDRESS, with just enough of GlobalShortcuts for the daemon's tap.
// It records what it is asked, one line each, and a test presses and releases a shortcut
// through its control object:
//   zelvo-stand-in-portal --record FILE [--version N]   (N = 0: no GlobalShortcuts at all)
//   control: /org/zelvo/StandInPortal, interface org.zelvo.StandInPortal, Press(s) Release(s)
// Record lines: "session PATH", "bind ID DESCRIPTION|TRIGGER", "configure PATH".
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QFile>
#include <cstdio>

namespace {

const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

struct Shortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& out, const Shortcut& shortcut) {
    out.beginStructure();
    out << shortcut.id << shortcut.properties;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, Shortcut& shortcut) {
    in.beginStructure();
    in >> shortcut.id >> shortcut.properties;
    in.endStructure();
    return in;
}

}  // namespace

Q_DECLARE_METATYPE(Shortcut)

namespace {

class Portal : public QDBusVirtualObject {
public:
    Portal(unsigned version, QString recordPath) : version_(version), record_(std::move(recordPath)) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        bus_ = connection;
        const auto args = message.arguments();
        const QString member = message.member();
        if (message.path() == "/org/zelvo/StandInPortal") {
            if ((member == "Press" || member == "Release") && !args.isEmpty()) {
                auto signal = QDBusMessage::createSignal(kPortalPath, kShortcuts,
                                                         member == "Press" ? "Activated" : "Deactivated");
                signal.setArguments({QVariant::fromValue(QDBusObjectPath(session_)), args[0].toString(),
                                     QVariant::fromValue(qulonglong(QDateTime::currentMSecsSinceEpoch())),
                                     QVariantMap()});
                bus_.send(signal);
                return reply(message, {});
            }
            return false;
        }
        if (message.interface() == "org.freedesktop.DBus.Properties" && member == "Get" && args.size() == 2) {
            if (version_ == 0 || args[0].toString() != kShortcuts)
                return error(message, "org.freedesktop.DBus.Error.UnknownInterface");
            if (args[1].toString() != "version") return error(message, "org.freedesktop.DBus.Error.UnknownProperty");
            return reply(message, {QVariant::fromValue(QDBusVariant(QVariant::fromValue(version_)))});
        }
        if (message.interface() != kShortcuts || version_ == 0)
            return error(message, "org.freedesktop.DBus.Error.UnknownInterface");
        if (member == "CreateSession" && args.size() == 1) {
            const auto options = qdbus_cast<QVariantMap>(args[0]);
            session_ =
                kPortalPath + "/session/" + sender(message) + "/" + options.value("session_handle_token").toString();
            record("session " + session_);
            return respond(message, options, {{"session_handle", session_}});
        }
        if (member == "BindShortcuts" && args.size() == 4) {
            QList<Shortcut> shortcuts;
            args[1].value<QDBusArgument>() >> shortcuts;
            for (auto& shortcut : shortcuts) {
                const QString trigger = shortcut.properties.value("preferred_trigger").toString();
                record("bind " + shortcut.id + " " + shortcut.properties.value("description").toString() + "|" +
                       trigger);
                shortcut.properties = {{"description", shortcut.properties.value("description")},
                                       {"trigger_description", trigger}};
            }
            bound_ = shortcuts;
            return respond(message, qdbus_cast<QVariantMap>(args[3]), {{"shortcuts", QVariant::fromValue(bound_)}});
        }
        if (member == "ListShortcuts" && args.size() == 2)
            return respond(message, qdbus_cast<QVariantMap>(args[1]), {{"shortcuts", QVariant::fromValue(bound_)}});
        if (member == "ConfigureShortcuts" && version_ >= 2 && args.size() == 3) {
            record("configure " + qdbus_cast<QDBusObjectPath>(args[0]).path());
            return reply(message, {});
        }
        return error(message, "org.freedesktop.DBus.Error.UnknownMethod");
    }

private:
    static QString sender(const QDBusMessage& message) {
        QString name = message.service().mid(1);
        name.replace('.', '_');
        return name;
    }
    bool reply(const QDBusMessage& message, const QList<QVariant>& values) {
        bus_.send(message.createReply(values));
        return true;
    }
    bool error(const QDBusMessage& message, const QString& name) {
        bus_.send(message.createErrorReply(name, "not offered by the stand-in portal"));
        return true;
    }
    // The call's answer is its Request object; the results follow as its Response.
    bool respond(const QDBusMessage& message, const QVariantMap& options, const QVariantMap& results) {
        const QString request =
            kPortalPath + "/request/" + sender(message) + "/" + options.value("handle_token").toString();
        reply(message, {QVariant::fromValue(QDBusObjectPath(request))});
        auto response = QDBusMessage::createSignal(request, "org.freedesktop.portal.Request", "Response");
        response.setArguments({0u, results});
        bus_.send(response);
        return true;
    }
    void record(const QString& line) {
        QFile file(record_);
        if (file.open(QIODevice::Append)) file.write((line + "\n").toUtf8());
    }

    const unsigned version_;
    const QString record_;
    QDBusConnection bus_{QString()};
    QString session_;
    QList<Shortcut> bound_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    unsigned version = 2;
    QString recordPath = "/dev/null";
    const auto arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == "--version") version = arguments[i + 1].toUInt();
        if (arguments[i] == "--record") recordPath = arguments[i + 1];
    }
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    auto bus = QDBusConnection::sessionBus();
    Portal portal(version, recordPath);
    if (!bus.registerVirtualObject(kPortalPath, &portal) ||
        !bus.registerVirtualObject("/org/zelvo/StandInPortal", &portal) ||
        !bus.registerService("org.freedesktop.portal.Desktop")) {
        std::fprintf(stderr, "stand-in portal: cannot serve on the bus: %s\n",
                     bus.lastError().message().toUtf8().constData());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
