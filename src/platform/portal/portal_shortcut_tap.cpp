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
#include "platform/portal/portal_request.h"
#include "platform/shortcut_events.h"
#include "platform/xkb/xkb_keycodes.h"

namespace zelvo::linux_platform {

using platform::KeyEvent;

namespace {

const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kShortcutId = QStringLiteral("push-to-talk");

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

std::string text(const QString& s) { return s.toStdString(); }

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

// The hotkey of the policy in the portal's syntax; empty without a hotkey or a name for it.
std::string preferredTriggerOf(const platform::GrabPolicy& policy) {
    if (policy.keyCode) return shortcutTrigger(*policy.keyCode, policy.modifiers);
    if (policy.modifierKey) return shortcutTrigger(*policy.modifierKey, 0);
    return {};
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
        bus = connectToPortalBus(busAddress, connectionName);
        if (!bus.isConnected()) return false;
        const auto offered = portalProperty(bus, kShortcuts, QStringLiteral("version"));
        if (!offered) return false;
        version = offered->toUInt();
        return true;
    }

    // A new session of the portal's; false, logged, when it refuses one.
    bool create() {
        std::string why;
        const auto created =
            requestAndWait(bus, kShortcuts, "CreateSession", {}, {{"session_handle_token", nextPortalToken()}}, why);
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
        const QString path = portalSessionHandle(created->value("session_handle"));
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
};

// One run() of the tap, on its thread: the push-to-talk shortcut bound in the session, its
// activations handed on as the hotkey's press and release, and bound again in the new
// session when the portal comes back.
class PortalShortcutTap::Binding {
public:
    Binding(PortalShortcutTap& tap, std::function<bool(const KeyEvent&)> callback)
        : tap_(tap),
          session_(*tap.session_),
          callback_(std::move(callback)),
          shortcutSignals_(session_.bus, kShortcuts, {"Activated", "Deactivated", "ShortcutsChanged"},
                           [this](const QDBusMessage& signal) { onShortcutSignal(signal); }),
          watcher_(kPortalService, session_.bus,
                   QDBusServiceWatcher::WatchForUnregistration | QDBusServiceWatcher::WatchForRegistration) {
        // A portal that restarts (or is updated) ends its sessions: push-to-talk waits for it
        // to come back and binds again, so that only the end of the whole session ends the tap.
        QObject::connect(&watcher_, &QDBusServiceWatcher::serviceUnregistered, &loop_, [this] { onPortalLeft(); });
        QObject::connect(&watcher_, &QDBusServiceWatcher::serviceRegistered, &loop_, [this] { onPortalBack(); });
        // A bus that goes away says nothing: its connection is looked at now and then.
        QObject::connect(&busCheck_, &QTimer::timeout, &loop_, [this] { checkBus(); });
        busCheck_.start(500);
    }

    // Offers the hotkey of the policy now in force. The answer comes when the user has
    // confirmed the portal's dialog, if it shows one.
    void bind() {
        platform::GrabPolicy policy;
        {
            std::lock_guard lock(tap_.mutex_);
            policy = tap_.policy_;
        }
        const std::string trigger = preferredTriggerOf(policy);
        PortalShortcut shortcut{kShortcutId, {{"description", QStringLiteral("Push to talk")}}};
        if (!trigger.empty()) shortcut.properties["preferred_trigger"] = QString::fromStdString(trigger);
        {
            std::lock_guard lock(tap_.mutex_);
            tap_.preferredTrigger_ = trigger;
        }
        bindRequest_.emplace(session_.bus,
                             [this](unsigned code, const QVariantMap& results) { onBound(code, results); });
        const auto bound = bindRequest_->call(kShortcuts, "BindShortcuts",
                                              {QVariant::fromValue(QDBusObjectPath(session_.currentHandle())),
                                               QVariant::fromValue(QList<PortalShortcut>{shortcut}), QString()},
                                              {});
        if (bound.type() == QDBusMessage::ErrorMessage) log("Push-to-talk shortcut not bound: " + portalErrorOf(bound));
    }

    // Until quit() or the end of the bus.
    void exec() { loop_.exec(); }
    // From any thread.
    void quit() {
        QMetaObject::invokeMethod(
            &loop_, [this] { loop_.quit(); }, Qt::QueuedConnection);
    }

    // The release owed for a press delivered, if one is.
    void releaseHeld() {
        if (held_) callback_(platform::hotkeyRelease(*held_));
        held_.reset();
    }

private:
    void onBound(unsigned code, const QVariantMap& results) {
        if (code != 0) {
            log("Push-to-talk shortcut not bound: the portal's answer was " + std::to_string(code));
            return;
        }
        log("Push-to-talk shortcut bound: " + triggerDescription(shortcutsIn(results.value("shortcuts"))));
    }

    void onShortcutSignal(const QDBusMessage& signal) {
        const auto args = signal.arguments();
        if (args.size() < 2 || qdbus_cast<QDBusObjectPath>(args[0]).path() != session_.currentHandle()) return;
        if (signal.member() == "ShortcutsChanged") {
            log("Push-to-talk shortcut now: " + triggerDescription(shortcutsIn(args[1])));
            return;
        }
        if (args[1].toString() != kShortcutId) return;
        if (signal.member() == "Activated")
            onActivated();
        else if (signal.member() == "Deactivated")
            onDeactivated();
    }

    // A second activation while held is no second press.
    void onActivated() {
        if (held_) return;
        std::optional<KeyEvent> press;
        {
            std::lock_guard lock(tap_.mutex_);
            press = platform::hotkeyPress(tap_.policy_);
        }
        if (!press) return;
        held_ = press;
        callback_(*press);
    }

    void onDeactivated() {
        if (!held_) return;
        const KeyEvent release = platform::hotkeyRelease(*held_);
        held_.reset();
        callback_(release);
    }

    void onPortalLeft() {
        log("Global shortcuts portal left the bus; push-to-talk waits for it to return");
        session_.forget();
        releaseHeld();
    }

    void onPortalBack() {
        if (!session_.create()) return;
        log("Global shortcuts portal is back");
        bind();
    }

    void checkBus() {
        if (session_.bus.isConnected()) return;
        log("Global shortcuts portal: the connection to the bus broke");
        loop_.quit();
    }

    PortalShortcutTap& tap_;
    Session& session_;
    std::function<bool(const KeyEvent&)> callback_;
    QEventLoop loop_;
    std::optional<KeyEvent> held_;  // the press delivered, whose release is owed
    PortalSignals shortcutSignals_;
    QDBusServiceWatcher watcher_;
    QTimer busCheck_;
    std::optional<PortalRequest> bindRequest_;  // the latest BindShortcuts, whose answer may still come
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

void PortalShortcutTap::stop() { loopStop_.stop(); }

platform::EventTap::ShortcutDialog PortalShortcutTap::openShortcutDialog() {
    if (session_->version < 2) return ShortcutDialog::desktopSettings;
    // Not waited for: the dialog is the portal's, and the call may last as long as it is open.
    const auto message =
        portalMethod(kShortcuts, "ConfigureShortcuts",
                     {QVariant::fromValue(QDBusObjectPath(session_->currentHandle())), QString(), QVariantMap()});
    if (!session_->bus.send(message)) {
        log("Global shortcuts portal: could not ask for its shortcut dialog");
        return ShortcutDialog::desktopSettings;
    }
    return ShortcutDialog::opened;
}

void PortalShortcutTap::run(std::function<bool(const platform::KeyEvent&)> callback) {
    Binding binding(*this, std::move(callback));
    binding.bind();
    if (!loopStop_.runUnlessStopped([&binding] { binding.quit(); }, [&binding] { binding.exec(); })) return;
    binding.releaseHeld();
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
