// A stand-in for the desktop's xdg-desktop-portal, owning its name on the bus of
// DBUS_SESSION_BUS_ADDRESS, with just enough of GlobalShortcuts for the daemon's tap and of
// RemoteDesktop for its paste keystroke. It records what it is asked, one line each, and a
// test drives it through its control object:
//   zelvo-stand-in-portal --record FILE [--version N] [--remote-desktop N] [--device-types N]
//     (--version: GlobalShortcuts', 0 none; --remote-desktop: RemoteDesktop's, 0 (default) none)
//   control: /org/zelvo/StandInPortal, interface org.zelvo.StandInPortal: Press(s) Release(s)
//     for the shortcut; Refuse(b) the Starts to come; CloseSession() the open remote desktop
//     session, as a desktop revoking it; RejectKeysym(u) that key from now on
// Record lines: "session PATH", "bind ID DESCRIPTION|TRIGGER", "configure PATH",
//   "rd-session PATH", "rd-select PATH types=T persist=P|- token=T|-",
//   "rd-start PATH granted token=T|-" or "rd-start PATH refused", "key PATH KEYSYM down|up"
//   (KEYSYM in hex), "key-rejected PATH KEYSYM down|up", "rd-close PATH".
// At version 2 and later each granted Start gives a new restore token.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QUuid>
#include <cstdio>

namespace {

const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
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
    Portal(unsigned version, unsigned remoteDesktop, unsigned deviceTypes, QString recordPath)
        : version_(version), remoteDesktop_(remoteDesktop), deviceTypes_(deviceTypes), record_(std::move(recordPath)) {}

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
            if (member == "Refuse" && !args.isEmpty()) {
                refusing_ = args[0].toBool();
                return reply(message, {});
            }
            if (member == "RejectKeysym" && !args.isEmpty()) {
                rejected_.insert(args[0].toUInt());
                return reply(message, {});
            }
            if (member == "CloseSession") {
                if (!started_.isEmpty()) {
                    auto closed = QDBusMessage::createSignal(started_, kSession, "Closed");
                    closed.setArguments({QVariantMap()});
                    started_.clear();
                    bus_.send(closed);
                }
                return reply(message, {});
            }
            return false;
        }
        if (message.interface() == "org.freedesktop.DBus.Properties" && member == "Get" && args.size() == 2) {
            const QString interface = args[0].toString(), property = args[1].toString();
            unsigned value = 0;
            if (interface == kShortcuts && version_ != 0 && property == "version")
                value = version_;
            else if (interface == kRemoteDesktop && remoteDesktop_ != 0 && property == "version")
                value = remoteDesktop_;
            else if (interface == kRemoteDesktop && remoteDesktop_ != 0 && property == "AvailableDeviceTypes")
                value = deviceTypes_;
            else if ((interface == kShortcuts && version_ != 0) || (interface == kRemoteDesktop && remoteDesktop_ != 0))
                return error(message, "org.freedesktop.DBus.Error.UnknownProperty");
            else
                return error(message, "org.freedesktop.DBus.Error.UnknownInterface");
            return reply(message, {QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)))});
        }
        if (message.interface() == kSession && member == "Close") {
            record("rd-close " + message.path());
            if (message.path() == started_) started_.clear();
            return reply(message, {});
        }
        if (message.interface() == kRemoteDesktop && remoteDesktop_ != 0) return remoteDesktop(message);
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
    bool remoteDesktop(const QDBusMessage& message) {
        const auto args = message.arguments();
        const QString member = message.member();
        if (member == "CreateSession" && args.size() == 1) {
            const auto options = qdbus_cast<QVariantMap>(args[0]);
            asked_ =
                kPortalPath + "/session/" + sender(message) + "/" + options.value("session_handle_token").toString();
            record("rd-session " + asked_);
            return respond(message, options, {{"session_handle", asked_}});
        }
        if (member == "SelectDevices" && args.size() == 2) {
            const QString session = qdbus_cast<QDBusObjectPath>(args[0]).path();
            const auto options = qdbus_cast<QVariantMap>(args[1]);
            const auto given = [&](const char* name) {
                return options.contains(name) ? options.value(name).toString() : QStringLiteral("-");
            };
            record("rd-select " + session + " types=" + given("types") + " persist=" + given("persist_mode") +
                   " token=" + given("restore_token"));
            return respond(message, options, {});
        }
        if (member == "Start" && args.size() == 3) {
            const QString session = qdbus_cast<QDBusObjectPath>(args[0]).path();
            const auto options = qdbus_cast<QVariantMap>(args[2]);
            if (refusing_ || session != asked_) {
                record("rd-start " + session + " refused");
                // As xdg-desktop-portal does, the refused session is closed before the answer.
                auto closed = QDBusMessage::createSignal(session, kSession, "Closed");
                closed.setArguments({QVariantMap()});
                bus_.send(closed);
                return respond(message, options, {}, 1);
            }
            started_ = session;
            QVariantMap results{{"devices", 1u}};
            QString token = "-";
            if (remoteDesktop_ >= 2) {
                token = "stand-in-" + QUuid::createUuid().toString(QUuid::Id128);
                results["restore_token"] = token;
                results["persist_mode"] = 2u;
            }
            record("rd-start " + session + " granted token=" + token);
            return respond(message, options, results);
        }
        if (member == "NotifyKeyboardKeysym" && args.size() == 4) {
            const QString session = qdbus_cast<QDBusObjectPath>(args[0]).path();
            const unsigned keysym = args[2].toUInt();
            const QString line = session + " " + QString::number(keysym, 16) + (args[3].toUInt() ? " down" : " up");
            if (session.isEmpty() || session != started_) {
                record("key-rejected " + line);
                return error(message, "org.freedesktop.DBus.Error.AccessDenied", "the session is not started");
            }
            if (rejected_.contains(keysym)) {
                record("key-rejected " + line);
                return error(message, "org.freedesktop.DBus.Error.Failed", "the stand-in rejects this key");
            }
            record("key " + line);
            return reply(message, {});
        }
        return error(message, "org.freedesktop.DBus.Error.UnknownMethod");
    }

    static QString sender(const QDBusMessage& message) {
        QString name = message.service().mid(1);
        name.replace('.', '_');
        return name;
    }
    bool reply(const QDBusMessage& message, const QList<QVariant>& values) {
        bus_.send(message.createReply(values));
        return true;
    }
    bool error(const QDBusMessage& message, const QString& name,
               const QString& text = QStringLiteral("not offered by the stand-in portal")) {
        bus_.send(message.createErrorReply(name, text));
        return true;
    }
    // The call's answer is its Request object; the results follow as its Response.
    bool respond(const QDBusMessage& message, const QVariantMap& options, const QVariantMap& results,
                 unsigned code = 0) {
        const QString request =
            kPortalPath + "/request/" + sender(message) + "/" + options.value("handle_token").toString();
        reply(message, {QVariant::fromValue(QDBusObjectPath(request))});
        auto response = QDBusMessage::createSignal(request, "org.freedesktop.portal.Request", "Response");
        response.setArguments({code, results});
        bus_.send(response);
        return true;
    }
    void record(const QString& line) {
        QFile file(record_);
        if (file.open(QIODevice::Append)) file.write((line + "\n").toUtf8());
    }

    const unsigned version_, remoteDesktop_, deviceTypes_;
    const QString record_;
    QString asked_, started_;  // the remote desktop session asked for, and the one started
    bool refusing_ = false;
    QSet<unsigned> rejected_;
    QDBusConnection bus_{QString()};
    QString session_;
    QList<Shortcut> bound_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    unsigned version = 2, remoteDesktop = 0, deviceTypes = 7;
    QString recordPath = "/dev/null";
    const auto arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == "--version") version = arguments[i + 1].toUInt();
        if (arguments[i] == "--record") recordPath = arguments[i + 1];
        if (arguments[i] == "--remote-desktop") remoteDesktop = arguments[i + 1].toUInt();
        if (arguments[i] == "--device-types") deviceTypes = arguments[i + 1].toUInt();
    }
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    auto bus = QDBusConnection::sessionBus();
    Portal portal(version, remoteDesktop, deviceTypes, recordPath);
    // Its sessions are objects below it.
    if (!bus.registerVirtualObject(kPortalPath, &portal, QDBusConnection::SubPath) ||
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
