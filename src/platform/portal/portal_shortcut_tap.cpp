#include "platform/portal/portal_shortcut_tap.h"

#include <xkbcommon/xkbcommon.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include "core/log.h"
#include "platform/key_codes.h"
#include "platform/xkb/xkb_keycodes.h"

namespace zelvo::linux_platform {

using platform::KeyEvent;

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kShortcutId = QStringLiteral("push-to-talk");
// Long enough for a portal started on demand by the bus; no portal at all fails at once.
constexpr int kCallTimeoutMs = 5000;

// One entry of the a(sa{sv}) lists BindShortcuts takes and its Response gives back.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& out, const PortalShortcut& shortcut) {
    out.beginStructure();
    out << shortcut.id << shortcut.properties;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, PortalShortcut& shortcut) {
    in.beginStructure();
    in >> shortcut.id >> shortcut.properties;
    in.endStructure();
    return in;
}

}  // namespace
}  // namespace zelvo::linux_platform

Q_DECLARE_METATYPE(zelvo::linux_platform::PortalShortcut)

namespace zelvo::linux_platform {
namespace {

// Hands every D-Bus signal it is connected to over to a function, on its own thread.
class SignalSink : public QObject {
    Q_OBJECT
public:
    explicit SignalSink(std::function<void(const QDBusMessage&)> handler) : handler_(std::move(handler)) {}
public slots:
    void deliver(const QDBusMessage& message) { handler_(message); }

private:
    std::function<void(const QDBusMessage&)> handler_;
};

QString requestPath(const QDBusConnection& bus, const QString& token) {
    // The portal names the Request after the caller's unique name, ":1.42" -> "1_42".
    QString sender = bus.baseService().mid(1);
    sender.replace('.', '_');
    return kPortalPath + "/request/" + sender + "/" + token;
}

QString nextToken() {
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("zelvo%1").arg(++counter);
}

std::string text(const QString& s) { return s.toStdString(); }

std::string errorOf(const QDBusMessage& reply) {
    return text(reply.errorName()) + (reply.errorMessage().isEmpty() ? "" : ": " + text(reply.errorMessage()));
}

QList<PortalShortcut> shortcutsIn(const QVariant& value) {
    QList<PortalShortcut> shortcuts;
    if (value.canConvert<QDBusArgument>()) value.value<QDBusArgument>() >> shortcuts;
    return shortcuts;
}

// How the portal says the shortcut is triggered, for the log.
std::string triggerDescription(const QList<PortalShortcut>& shortcuts) {
    for (const auto& shortcut : shortcuts)
        if (shortcut.id == kShortcutId) {
            const QString described = shortcut.properties.value("trigger_description").toString();
            return described.isEmpty() ? "none yet" : text(described);
        }
    return "not bound";
}

bool pressedFlagsOf(std::int64_t modifierKey, std::uint64_t& flags) {
    // By position, as on a US layout: the combination flag each modifier key gives there.
    static constexpr std::pair<std::int64_t, std::uint64_t> kComboFlags[] = {
        {59, platform::kControlFlag}, {62, platform::kControlFlag}, {56, platform::kShiftFlag},
        {60, platform::kShiftFlag},   {58, platform::kOptionFlag},  {61, platform::kOptionFlag},
        {55, platform::kCommandFlag}, {54, platform::kCommandFlag}, {63, platform::kFnFlag},
    };
    for (const auto& key : platform::kModifierKeys) {
        if (key.keyCode != modifierKey) continue;
        flags = key.deviceBit;
        for (auto [code, combo] : kComboFlags)
            if (code == modifierKey) flags |= combo;
        return true;
    }
    return false;
}

// The event the hotkey of the policy makes when pressed; none without a hotkey.
std::optional<KeyEvent> pressOf(const platform::GrabPolicy& policy) {
    KeyEvent event;
    if (policy.keyCode) {
        event.type = KeyEvent::keyDown;
        event.keyCode = *policy.keyCode;
        event.flags = policy.modifiers;
        return event;
    }
    if (policy.modifierKey && pressedFlagsOf(*policy.modifierKey, event.flags)) {
        event.type = KeyEvent::flagsChanged;
        event.keyCode = *policy.modifierKey;
        return event;
    }
    return std::nullopt;
}

KeyEvent releaseOf(KeyEvent press) {
    if (press.type == KeyEvent::keyDown)
        press.type = KeyEvent::keyUp;
    else
        press.flags = 0;
    return press;
}

}  // namespace

struct PortalShortcutTap::Session {
    QString connectionName;
    QDBusConnection bus{QString()};
    // The portal's session object: replaced on the tap's thread when the portal comes back,
    // read by the main thread for the shortcut dialog.
    std::mutex handleMutex;
    QString handle;
    unsigned version = 1;

    ~Session() { QDBusConnection::disconnectFromBus(connectionName); }

    // Connected, and the portal's GlobalShortcuts answers. No portal, or one without the
    // interface, is the usual case on many desktops, asked again every few seconds: not logged.
    bool connect(const std::string& busAddress) {
        static std::atomic<unsigned> connections{0};
        connectionName = QStringLiteral("zelvo-portal-%1").arg(++connections);
        bus = busAddress.empty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)
                                 : QDBusConnection::connectToBus(QString::fromStdString(busAddress), connectionName);
        if (!bus.isConnected()) return false;
        auto get = QDBusMessage::createMethodCall(kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get");
        get.setArguments({kShortcuts, QStringLiteral("version")});
        const auto reply = bus.call(get, QDBus::Block, kCallTimeoutMs);
        if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty()) return false;
        version = qdbus_cast<QDBusVariant>(reply.arguments()[0]).variant().toUInt();
        return true;
    }

    // A new session of the portal's; false, logged, when it refuses one.
    bool create() {
        std::string why;
        const auto created = request("CreateSession", {}, {{"session_handle_token", nextToken()}}, why);
        if (!created) {
            // Logged once for as long as the reason stays the same: the tap thread asks again
            // every few seconds.
            static std::mutex logged;
            static std::string lastLogged;
            std::lock_guard lock(logged);
            if (why != lastLogged) log("Global shortcuts portal refused a session: " + why);
            lastLogged = why;
            return false;
        }
        const QVariant made = created->value("session_handle");
        // A string by the interface's description, an object path from some portals.
        const QString path =
            made.userType() == qMetaTypeId<QDBusObjectPath>() ? made.value<QDBusObjectPath>().path() : made.toString();
        std::lock_guard lock(handleMutex);
        handle = path;
        return true;
    }
    QString currentHandle() {
        std::lock_guard lock(handleMutex);
        return handle;
    }
    void forget() {
        std::lock_guard lock(handleMutex);
        handle.clear();
    }

    QDBusMessage call(const QString& method, const QList<QVariant>& arguments) {
        auto message = QDBusMessage::createMethodCall(kPortal, kPortalPath, kShortcuts, method);
        message.setArguments(arguments);
        return bus.call(message, QDBus::Block, kCallTimeoutMs);
    }

    // Subscribes to the Response of the Request the call will make, before making it: the
    // portal may answer before the call returns.
    bool subscribe(const QString& path, SignalSink& sink) {
        return bus.connect(kPortal, path, kRequest, "Response", &sink, SLOT(deliver(QDBusMessage)));
    }
    void unsubscribe(const QString& path, SignalSink& sink) {
        bus.disconnect(kPortal, path, kRequest, "Response", &sink, SLOT(deliver(QDBusMessage)));
    }

    // Calls a method whose answer comes as its Request's Response, and waits for it: the
    // results, or why not.
    std::optional<QVariantMap> request(const QString& method, QList<QVariant> arguments, QVariantMap options,
                                       std::string& why) {
        const QString token = nextToken();
        options["handle_token"] = token;
        arguments.push_back(options);
        const QString path = requestPath(bus, token);
        std::optional<QVariantMap> results;
        QEventLoop loop;
        SignalSink sink([&](const QDBusMessage& response) {
            const auto args = response.arguments();
            if (args.size() < 2) return;
            const unsigned code = args[0].toUInt();
            if (code == 0)
                results = qdbus_cast<QVariantMap>(args[1]);
            else
                why = method.toStdString() + (code == 1 ? " was cancelled" : " failed");
            loop.quit();
        });
        subscribe(path, sink);
        const auto reply = call(method, arguments);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            unsubscribe(path, sink);
            why = errorOf(reply);
            return std::nullopt;
        }
        QTimer::singleShot(kCallTimeoutMs, &loop, [&] {
            why = method.toStdString() + " got no answer";
            loop.quit();
        });
        if (!results && why.empty()) loop.exec();
        unsubscribe(path, sink);
        return results;
    }
};

std::unique_ptr<platform::EventTap> PortalShortcutTap::open(std::string busAddress) {
    static const int registered = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        return 0;
    }();
    (void)registered;
    auto session = std::make_unique<Session>();
    if (!session->connect(busAddress) || !session->create()) return nullptr;
    return std::unique_ptr<platform::EventTap>(new PortalShortcutTap(std::move(session)));
}

bool PortalShortcutTap::available(std::string busAddress) { return Session().connect(busAddress); }

PortalShortcutTap::PortalShortcutTap(std::unique_ptr<Session> session) : session_(std::move(session)) {}

PortalShortcutTap::~PortalShortcutTap() = default;

void PortalShortcutTap::setGrabPolicy(const platform::GrabPolicy& policy) {
    std::lock_guard lock(mutex_);
    policy_ = policy;
}

std::optional<std::string> PortalShortcutTap::preferredTrigger() const {
    std::lock_guard lock(mutex_);
    return preferredTrigger_;
}

void PortalShortcutTap::stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (quit_) quit_();
}

platform::EventTap::ShortcutDialog PortalShortcutTap::openShortcutDialog() {
    if (session_->version < 2) return ShortcutDialog::desktopSettings;
    auto message = QDBusMessage::createMethodCall(kPortal, kPortalPath, kShortcuts, "ConfigureShortcuts");
    message.setArguments({QVariant::fromValue(QDBusObjectPath(session_->currentHandle())), QString(), QVariantMap()});
    // Not waited for: the dialog is the portal's, and the call may last as long as it is open.
    if (!session_->bus.send(message)) {
        log("Global shortcuts portal: could not ask for its shortcut dialog");
        return ShortcutDialog::desktopSettings;
    }
    return ShortcutDialog::opened;
}

void PortalShortcutTap::run(std::function<bool(const platform::KeyEvent&)> callback) {
    auto& s = *session_;
    QEventLoop loop;
    std::optional<KeyEvent> held;  // the press delivered, whose release is owed

    SignalSink shortcutSignals([&](const QDBusMessage& signal) {
        const auto args = signal.arguments();
        if (args.size() < 2 || qdbus_cast<QDBusObjectPath>(args[0]).path() != s.currentHandle()) return;
        if (signal.member() == "ShortcutsChanged") {
            log("Push-to-talk shortcut now: " + triggerDescription(shortcutsIn(args[1])));
            return;
        }
        if (args[1].toString() != kShortcutId) return;
        if (signal.member() == "Activated" && !held) {
            std::optional<KeyEvent> press;
            {
                std::lock_guard lock(mutex_);
                press = pressOf(policy_);
            }
            if (!press) return;
            held = press;
            callback(*press);
        } else if (signal.member() == "Deactivated" && held) {
            const KeyEvent release = releaseOf(*held);
            held.reset();
            callback(release);
        }
    });
    for (const char* name : {"Activated", "Deactivated", "ShortcutsChanged"})
        s.bus.connect(kPortal, kPortalPath, kShortcuts, name, &shortcutSignals, SLOT(deliver(QDBusMessage)));

    // A portal that restarts (or is updated) ends its sessions: push-to-talk waits for it to
    // come back and binds again, so that only the end of the whole session ends the tap.
    QDBusServiceWatcher watcher(kPortal, s.bus,
                                QDBusServiceWatcher::WatchForUnregistration | QDBusServiceWatcher::WatchForRegistration);
    std::function<void()> bindShortcut;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &loop, [&] {
        log("Global shortcuts portal left the bus; push-to-talk waits for it to return");
        s.forget();
        if (held) callback(releaseOf(*held));
        held.reset();
    });
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, [&] {
        if (!s.create()) return;
        log("Global shortcuts portal is back");
        bindShortcut();
    });
    // A bus that goes away says nothing: its connection is looked at now and then.
    QTimer busCheck;
    QObject::connect(&busCheck, &QTimer::timeout, &loop, [&] {
        if (s.bus.isConnected()) return;
        log("Global shortcuts portal: the connection to the bus broke");
        loop.quit();
    });
    busCheck.start(500);

    // Bound once the first policy says which hotkey to offer; the answer comes when the
    // user has confirmed the portal's dialog, if it shows one.
    SignalSink bindResponse([&](const QDBusMessage& response) {
        const auto args = response.arguments();
        if (args.size() < 2) return;
        if (args[0].toUInt() != 0) {
            log("Push-to-talk shortcut not bound: the portal's answer was " + std::to_string(args[0].toUInt()));
            return;
        }
        log("Push-to-talk shortcut bound: " +
            triggerDescription(shortcutsIn(qdbus_cast<QVariantMap>(args[1]).value("shortcuts"))));
    });
    bindShortcut = [&] {
        platform::GrabPolicy policy;
        {
            std::lock_guard lock(mutex_);
            policy = policy_;
        }
        std::string trigger;
        if (policy.keyCode)
            trigger = shortcutTrigger(*policy.keyCode, policy.modifiers);
        else if (policy.modifierKey)
            trigger = shortcutTrigger(*policy.modifierKey, 0);
        PortalShortcut shortcut{kShortcutId, {{"description", QStringLiteral("Push to talk")}}};
        if (!trigger.empty()) shortcut.properties["preferred_trigger"] = QString::fromStdString(trigger);
        {
            std::lock_guard lock(mutex_);
            preferredTrigger_ = trigger;
        }
        const QString token = nextToken();
        const QString bindPath = requestPath(s.bus, token);
        s.subscribe(bindPath, bindResponse);
        const auto bound = s.call("BindShortcuts", {QVariant::fromValue(QDBusObjectPath(s.currentHandle())),
                                                    QVariant::fromValue(QList<PortalShortcut>{shortcut}), QString(),
                                                    QVariantMap{{"handle_token", token}}});
        if (bound.type() == QDBusMessage::ErrorMessage) log("Push-to-talk shortcut not bound: " + errorOf(bound));
    };
    bindShortcut();
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        quit_ = [&loop] {
            QMetaObject::invokeMethod(
                &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
        };
    }
    loop.exec();
    {
        std::lock_guard lock(mutex_);
        quit_ = nullptr;
    }
    if (held) callback(releaseOf(*held));
}

std::string shortcutTrigger(std::int64_t keyCode, std::uint64_t modifiers) {
    const auto xKeycode = xKeycodeForVirtual(keyCode);
    if (!xKeycode) return {};
    std::string keyName;
    if (auto* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES)) {
        const xkb_rule_names us{"evdev", "pc105", "us", "", ""};
        if (auto* keymap = xkb_keymap_new_from_names(context, &us, XKB_KEYMAP_COMPILE_NO_FLAGS)) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap, *xKeycode, 0, 0, &syms) > 0) {
                char name[64];
                if (xkb_keysym_get_name(syms[0], name, sizeof name) > 0) keyName = name;
            }
            xkb_keymap_unref(keymap);
        }
        xkb_context_unref(context);
    }
    if (keyName.empty()) return {};
    std::string trigger;
    for (auto [flag, name] : {std::pair{platform::kControlFlag, "CTRL"}, std::pair{platform::kOptionFlag, "ALT"},
                              std::pair{platform::kShiftFlag, "SHIFT"}, std::pair{platform::kCommandFlag, "LOGO"}})
        if (modifiers & flag) trigger += std::string(name) + "+";
    return trigger + keyName;
}

}  // namespace zelvo::linux_platform

// The moc output of SignalSink, generated into the build tree.
#include <portal_shortcut_tap.moc>
