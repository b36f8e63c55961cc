#include "platform/kde/kglobalaccel_tap.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <utility>

#include "core/log.h"
#include "platform/key_codes.h"
#include "platform/shortcut_events.h"
#include "platform/xkb/xkb_keycodes.h"

namespace zelvo::linux_platform {

using platform::KeyEvent;

namespace {

const QString kService = QStringLiteral("org.kde.kglobalaccel");
const QString kServicePath = QStringLiteral("/kglobalaccel");
const QString kAccel = QStringLiteral("org.kde.KGlobalAccel");
const QString kComponent = QStringLiteral("org.kde.kglobalaccel.Component");
const QString kComponentName = QStringLiteral("zelvo");
const QString kActionName = QStringLiteral("push-to-talk");
// The component's and the action's unique names, then the names KDE's settings show.
const QStringList kActionId = {kComponentName, kActionName, QStringLiteral("Zelvo"), QStringLiteral("Push to talk")};
// setShortcut's flags: the program is running (the service grabs no key for an action
// whose program is not); the keys given are the default, not the active ones.
constexpr unsigned kSetPresent = 2;
constexpr unsigned kIsDefault = 8;
constexpr int kCallTimeoutMs = 5000;

// Qt's modifier bits in a key code.
constexpr int kQtShift = 0x02000000, kQtControl = 0x04000000, kQtAlt = 0x08000000, kQtMeta = 0x10000000;

std::optional<int> qtKeyOfKeysym(xkb_keysym_t sym) {
    if (sym >= 0x20 && sym <= 0x7e) return sym >= 'a' && sym <= 'z' ? int(sym) - 'a' + 'A' : int(sym);
    if (sym >= XKB_KEY_F1 && sym <= XKB_KEY_F35) return 0x01000030 + int(sym - XKB_KEY_F1);
    static constexpr std::pair<xkb_keysym_t, int> kSpecial[] = {
        {XKB_KEY_Escape, 0x01000000}, {XKB_KEY_Tab, 0x01000001},      {XKB_KEY_BackSpace, 0x01000003},
        {XKB_KEY_Return, 0x01000004}, {XKB_KEY_KP_Enter, 0x01000005}, {XKB_KEY_Insert, 0x01000006},
        {XKB_KEY_Delete, 0x01000007}, {XKB_KEY_Pause, 0x01000008},    {XKB_KEY_Print, 0x01000009},
        {XKB_KEY_Home, 0x01000010},   {XKB_KEY_End, 0x01000011},      {XKB_KEY_Left, 0x01000012},
        {XKB_KEY_Up, 0x01000013},     {XKB_KEY_Right, 0x01000014},    {XKB_KEY_Down, 0x01000015},
        {XKB_KEY_Prior, 0x01000016},  {XKB_KEY_Next, 0x01000017},     {XKB_KEY_Menu, 0x01000055},
        {XKB_KEY_Help, 0x01000058},
    };
    for (auto [keysym, key] : kSpecial)
        if (keysym == sym) return key;
    return std::nullopt;
}

std::vector<int> defaultKeysOf(const platform::GrabPolicy& policy) {
    if (!policy.keyCode) return {};
    if (auto key = qtKeyCode(*policy.keyCode, policy.modifiers)) return {*key};
    return {};
}

std::string text(const QString& s) { return s.toStdString(); }

std::string errorOf(const QDBusMessage& reply) {
    return text(reply.errorName()) + (reply.errorMessage().isEmpty() ? "" : ": " + text(reply.errorMessage()));
}

QList<int> intsIn(const QVariant& value) {
    QList<int> keys;
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> keys;
    else
        keys = value.value<QList<int>>();
    return keys;
}

// Hands every D-Bus signal it is connected to over to a function, on its own thread.
class ServiceSignals : public QObject {
    Q_OBJECT
public:
    explicit ServiceSignals(std::function<void(const QDBusMessage&)> handler) : handler_(std::move(handler)) {}
public slots:
    void deliver(const QDBusMessage& message) { handler_(message); }

private:
    std::function<void(const QDBusMessage&)> handler_;
};

}  // namespace

struct KGlobalAccelTap::Connection {
    QString name;
    QDBusConnection bus{QString()};

    ~Connection() { QDBusConnection::disconnectFromBus(name); }

    bool connect(const std::string& busAddress) {
        static std::atomic<unsigned> connections{0};
        name = QStringLiteral("zelvo-kglobalaccel-%1").arg(++connections);
        bus = busAddress.empty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
                                 : QDBusConnection::connectToBus(QString::fromStdString(busAddress), name);
        if (!bus.isConnected()) return false;
        auto ask = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner");
        ask.setArguments({kService});
        const auto reply = bus.call(ask, QDBus::Block, kCallTimeoutMs);
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
               reply.arguments()[0].toBool();
    }

    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QList<QVariant>& arguments) {
        auto message = QDBusMessage::createMethodCall(kService, path, interface, method);
        message.setArguments(arguments);
        return bus.call(message, QDBus::Block, kCallTimeoutMs);
    }
};

// One run() of the tap, on its thread: the shortcut registered, the component's signals
// handed on as the hotkey's press and release, and registered again when the service
// comes back.
class KGlobalAccelTap::Registration {
public:
    Registration(KGlobalAccelTap& tap, std::function<bool(const KeyEvent&)> callback)
        : tap_(tap),
          connection_(*tap.connection_),
          callback_(std::move(callback)),
          signals_([this](const QDBusMessage& signal) { onSignal(signal); }),
          watcher_(kService, connection_.bus,
                   QDBusServiceWatcher::WatchForUnregistration | QDBusServiceWatcher::WatchForRegistration) {
        QObject::connect(&watcher_, &QDBusServiceWatcher::serviceUnregistered, &loop_, [this] { onServiceLeft(); });
        QObject::connect(&watcher_, &QDBusServiceWatcher::serviceRegistered, &loop_, [this] { registerShortcut(); });
        // A bus that goes away says nothing: its connection is looked at now and then.
        QObject::connect(&busCheck_, &QTimer::timeout, &loop_, [this] { checkBus(); });
        busCheck_.start(500);
        connection_.bus.connect(kService, kServicePath, kAccel, "yourShortcutGotChanged", &signals_,
                                SLOT(deliver(QDBusMessage)));
    }

    // The default key from the policy now in force; the active one is the user's, once
    // they have set one in KDE's settings.
    void registerShortcut() {
        platform::GrabPolicy policy;
        {
            std::lock_guard lock(tap_.mutex_);
            policy = tap_.policy_;
        }
        const std::vector<int> offered = defaultKeysOf(policy);
        const QList<int> keys(offered.begin(), offered.end());
        const QVariant actionId = QVariant::fromValue(kActionId);
        auto registered = connection_.call(kServicePath, kAccel, "doRegister", {actionId});
        if (registered.type() != QDBusMessage::ErrorMessage)
            registered = connection_.call(kServicePath, kAccel, "setShortcut",
                                          {actionId, QVariant::fromValue(keys), kIsDefault});
        QDBusMessage active;
        if (registered.type() != QDBusMessage::ErrorMessage)
            registered = active = connection_.call(kServicePath, kAccel, "setShortcut",
                                                   {actionId, QVariant::fromValue(keys), kSetPresent});
        if (registered.type() != QDBusMessage::ErrorMessage)
            registered = connection_.call(kServicePath, kAccel, "getComponent", {kComponentName});
        if (registered.type() == QDBusMessage::ErrorMessage || registered.arguments().isEmpty()) {
            log("Push-to-talk shortcut not registered with KDE: " + errorOf(registered));
            std::lock_guard lock(tap_.mutex_);
            tap_.offered_ = offered;
            return;
        }
        const QString path = qdbus_cast<QDBusObjectPath>(registered.arguments()[0]).path();
        if (path != componentPath_) {
            if (!componentPath_.isEmpty()) disconnectComponent();
            componentPath_ = path;
            for (const char* name : {"globalShortcutPressed", "globalShortcutReleased"})
                connection_.bus.connect(kService, componentPath_, kComponent, name, &signals_,
                                        SLOT(deliver(QDBusMessage)));
        }
        // Older services report only presses; what the component offers tells.
        const auto described =
            connection_.call(componentPath_, "org.freedesktop.DBus.Introspectable", "Introspect", {});
        const bool releases = described.type() == QDBusMessage::ReplyMessage && !described.arguments().isEmpty() &&
                              described.arguments()[0].toString().contains("globalShortcutReleased");
        const QList<int> activeKeys = active.arguments().isEmpty() ? QList<int>() : intsIn(active.arguments()[0]);
        // Last: the signals are listened for by now (the bus has seen the match rules before
        // the introspection).
        {
            std::lock_guard lock(tap_.mutex_);
            tap_.releases_ = releases;
            tap_.keyAssigned_ = !activeKeys.isEmpty();
            tap_.offered_ = offered;
        }
        log(std::string("Push-to-talk shortcut registered with KDE") +
            (activeKeys.isEmpty() ? ", no key set yet" : "") + (releases ? "" : "; it reports presses only"));
    }

    void exec() { loop_.exec(); }
    // From any thread.
    void quit() {
        QMetaObject::invokeMethod(
            &loop_, [this] { loop_.quit(); }, Qt::QueuedConnection);
    }

    void releaseHeld() {
        if (held_) callback_(platform::hotkeyRelease(*held_));
        held_.reset();
    }

    ~Registration() {
        if (!componentPath_.isEmpty()) disconnectComponent();
        connection_.bus.disconnect(kService, kServicePath, kAccel, "yourShortcutGotChanged", &signals_,
                                   SLOT(deliver(QDBusMessage)));
    }

private:
    void disconnectComponent() {
        for (const char* name : {"globalShortcutPressed", "globalShortcutReleased"})
            connection_.bus.disconnect(kService, componentPath_, kComponent, name, &signals_,
                                       SLOT(deliver(QDBusMessage)));
    }

    void onSignal(const QDBusMessage& signal) {
        const auto args = signal.arguments();
        if (signal.member() == "yourShortcutGotChanged") {
            if (args.size() < 2 || args[0].toStringList().value(1) != kActionName ||
                args[0].toStringList().value(0) != kComponentName)
                return;
            const bool assigned = !intsIn(args[1]).isEmpty();
            std::lock_guard lock(tap_.mutex_);
            tap_.keyAssigned_ = assigned;
            return;
        }
        if (args.size() < 2 || args[0].toString() != kComponentName || args[1].toString() != kActionName) return;
        bool releases;
        {
            std::lock_guard lock(tap_.mutex_);
            releases = tap_.releases_;
        }
        if (signal.member() == "globalShortcutPressed") {
            if (held_) {
                // Held: a repeat, or with presses only, the press that stops.
                if (!releases) releaseHeld();
                return;
            }
            std::optional<KeyEvent> press;
            {
                std::lock_guard lock(tap_.mutex_);
                press = platform::hotkeyPress(tap_.policy_);
            }
            if (!press) return;
            held_ = press;
            callback_(*press);
        } else if (signal.member() == "globalShortcutReleased" && releases) {
            releaseHeld();
        }
    }

    void onServiceLeft() {
        log("KDE's global shortcut service left the bus; push-to-talk waits for it to return");
        releaseHeld();
    }

    void checkBus() {
        if (connection_.bus.isConnected()) return;
        log("KDE's global shortcut service: the connection to the bus broke");
        loop_.quit();
    }

    KGlobalAccelTap& tap_;
    Connection& connection_;
    std::function<bool(const KeyEvent&)> callback_;
    QEventLoop loop_;
    std::optional<KeyEvent> held_;  // the press delivered, whose release is owed
    ServiceSignals signals_;
    QDBusServiceWatcher watcher_;
    QTimer busCheck_;
    QString componentPath_;
};

std::unique_ptr<platform::EventTap> KGlobalAccelTap::open(std::string busAddress) {
    auto connection = std::make_unique<Connection>();
    if (!connection->connect(busAddress)) return nullptr;
    return std::unique_ptr<platform::EventTap>(new KGlobalAccelTap(std::move(connection)));
}

bool KGlobalAccelTap::available(std::string busAddress) { return Connection().connect(busAddress); }

KGlobalAccelTap::KGlobalAccelTap(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

KGlobalAccelTap::~KGlobalAccelTap() = default;

void KGlobalAccelTap::setGrabPolicy(const platform::GrabPolicy& policy) {
    std::lock_guard lock(mutex_);
    policy_ = policy;
}

std::optional<std::vector<int>> KGlobalAccelTap::offeredKeys() const {
    std::lock_guard lock(mutex_);
    return offered_;
}

std::string KGlobalAccelTap::hotkeyHint() {
    std::lock_guard lock(mutex_);
    std::string hint;
    if (!keyAssigned_)
        hint = "No key is set for Zelvo's shortcut yet (KDE takes no modifier key alone): set one in System "
               "Settings \u2192 Shortcuts \u2192 Zelvo, \u201cPush to talk\u201d.";
    if (!releases_)
        hint += std::string(hint.empty() ? "" : " ") +
                "This KDE reports only the press of a shortcut: press the key to record, press it again to "
                "transcribe and paste.";
    return hint;
}

void KGlobalAccelTap::stop() { loopStop_.stop(); }

void KGlobalAccelTap::run(std::function<bool(const platform::KeyEvent&)> callback) {
    Registration registration(*this, std::move(callback));
    registration.registerShortcut();
    const bool ran =
        loopStop_.runUnlessStopped([&registration] { registration.quit(); }, [&registration] { registration.exec(); });
    if (!ran) return;
    registration.releaseHeld();
}

std::optional<int> qtKeyCode(std::int64_t keyCode, std::uint64_t modifiers) {
    const auto sym = usKeysymForVirtual(keyCode);
    if (!sym) return std::nullopt;
    const auto key = qtKeyOfKeysym(*sym);
    if (!key) return std::nullopt;
    int code = *key;
    for (auto [flag, bit] : {std::pair{platform::kShiftFlag, kQtShift}, std::pair{platform::kControlFlag, kQtControl},
                             std::pair{platform::kOptionFlag, kQtAlt}, std::pair{platform::kCommandFlag, kQtMeta}})
        if (modifiers & flag) code |= bit;
    return code;
}

}  // namespace zelvo::linux_platform

// The moc output of ServiceSignals, generated into the build tree.
#include <kglobalaccel_tap.moc>
