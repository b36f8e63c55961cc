// A stand-in for KDE's global shortcut service, kglobalaccel, owning org.kde.kglobalaccel on
// the bus of DBUS_SESSION_BUS_ADDRESS, with just enough of it for the daemon's tap. It
// records what it is asked, one line each, and a test presses and releases a shortcut
// through its control object:
//   zelvo-stand-in-kglobalaccel --record FILE [--presses-only] [--user-key N]
//     --presses-only: a service without the globalShortcutReleased signal (older versions)
//     --user-key N: the key the user set in KDE's settings earlier, which the service keeps
//   control: /org/zelvo/StandInKGlobalAccel, interface org.zelvo.StandInKGlobalAccel,
//            Press(s action) Release(s action)
// As the real service, it reports a shortcut's presses only once its program has said it is
// present (setShortcut with SetPresent): KWin grabs no key for an absent program's action.
// Record lines: "register COMPONENT|ACTION|COMPONENT NAME|ACTION NAME",
// "shortcut KEYS|FLAGS" (keys comma-separated, in decimal), "component NAME".
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QFile>
#include <cstdio>
#include <optional>

namespace {

const QString kAccel = QStringLiteral("org.kde.KGlobalAccel");
const QString kComponent = QStringLiteral("org.kde.kglobalaccel.Component");
constexpr unsigned kSetPresent = 2;
constexpr unsigned kIsDefault = 8;

QString signalXml(const QString& name) {
    return "<signal name=\"" + name +
           "\"><arg name=\"componentUnique\" type=\"s\" direction=\"out\"/>"
           "<arg name=\"actionUnique\" type=\"s\" direction=\"out\"/>"
           "<arg name=\"timestamp\" type=\"x\" direction=\"out\"/></signal>";
}

QList<int> intsIn(const QVariant& value) {
    QList<int> keys;
    if (value.canConvert<QDBusArgument>()) value.value<QDBusArgument>() >> keys;
    return keys;
}

class Service : public QDBusVirtualObject {
public:
    Service(QString recordPath, bool releases, std::optional<int> userKey)
        : record_(std::move(recordPath)), releases_(releases), userKey_(userKey) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        bus_ = connection;
        const auto args = message.arguments();
        const QString member = message.member();
        const QString path = message.path();
        if (path == "/org/zelvo/StandInKGlobalAccel") {
            if ((member == "Press" || member == "Release") && !args.isEmpty() && !component_.isEmpty()) {
                if (!present_) return reply(message, {});
                auto signal = QDBusMessage::createSignal(componentPath(), kComponent,
                                                         member == "Press" ? "globalShortcutPressed"
                                                                           : "globalShortcutReleased");
                signal.setArguments({component_, args[0].toString(), QVariant::fromValue(qlonglong(0))});
                bus_.send(signal);
                return reply(message, {});
            }
            return error(message, "org.freedesktop.DBus.Error.UnknownMethod");
        }
        if (message.interface() == "org.freedesktop.DBus.Introspectable" && member == "Introspect") {
            QString xml = "<node>";
            if (!component_.isEmpty() && path == componentPath())
                xml += "<interface name=\"" + kComponent + "\">" + signalXml("globalShortcutPressed") +
                       (releases_ ? signalXml("globalShortcutReleased") : QString()) + "</interface>";
            return reply(message, {xml + "</node>"});
        }
        if (path != "/kglobalaccel" || message.interface() != kAccel)
            return error(message, "org.freedesktop.DBus.Error.UnknownInterface");
        if (member == "doRegister" && args.size() == 1) {
            const QStringList actionId = args[0].toStringList();
            if (actionId.size() != 4) return error(message, "org.freedesktop.DBus.Error.InvalidArgs");
            record("register " + actionId.join('|'));
            component_ = actionId[0];
            return reply(message, {});
        }
        if (member == "setShortcut" && args.size() == 3) {
            const QList<int> keys = intsIn(args[1]);
            const unsigned flags = args[2].toUInt();
            QStringList numbers;
            for (int key : keys) numbers << QString::number(key);
            record("shortcut " + numbers.join(',') + "|" + QString::number(flags));
            if (!(flags & kIsDefault) && (flags & kSetPresent)) present_ = true;
            // The active keys stay the user's once they have set some.
            QList<int> active = keys;
            if (!(flags & kIsDefault) && userKey_) active = {*userKey_};
            return reply(message, {QVariant::fromValue(active)});
        }
        if (member == "getComponent" && args.size() == 1) {
            if (args[0].toString() != component_)
                return error(message, "org.kde.kglobalaccel.NoSuchComponent");
            record("component " + component_);
            return reply(message, {QVariant::fromValue(QDBusObjectPath(componentPath()))});
        }
        return error(message, "org.freedesktop.DBus.Error.UnknownMethod");
    }

private:
    QString componentPath() const { return "/component/" + component_; }
    bool reply(const QDBusMessage& message, const QList<QVariant>& values) {
        bus_.send(message.createReply(values));
        return true;
    }
    bool error(const QDBusMessage& message, const QString& name) {
        bus_.send(message.createErrorReply(name, "not offered by the stand-in kglobalaccel"));
        return true;
    }
    void record(const QString& line) {
        QFile file(record_);
        if (file.open(QIODevice::Append)) file.write((line + "\n").toUtf8());
    }

    const QString record_;
    const bool releases_;
    const std::optional<int> userKey_;
    bool present_ = false;
    QDBusConnection bus_{QString()};
    QString component_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString recordPath = "/dev/null";
    bool releases = true;
    std::optional<int> userKey;
    const auto arguments = app.arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--presses-only") releases = false;
        if (arguments[i] == "--record" && i + 1 < arguments.size()) recordPath = arguments[++i];
        if (arguments[i] == "--user-key" && i + 1 < arguments.size()) userKey = arguments[++i].toInt();
    }
    auto bus = QDBusConnection::sessionBus();
    Service service(recordPath, releases, userKey);
    // One object serves every path: the component's appears with the registration.
    if (!bus.registerVirtualObject("/", &service, QDBusConnection::SubPath) ||
        !bus.registerService("org.kde.kglobalaccel")) {
        std::fprintf(stderr, "stand-in kglobalaccel: cannot serve on the bus: %s\n",
                     bus.lastError().message().toUtf8().constData());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
