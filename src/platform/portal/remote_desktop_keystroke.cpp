#include "platform/portal/remote_desktop_keystroke.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/log.h"
#include "platform/portal/portal_request.h"

namespace zelvo::linux_platform {

namespace {

const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
const QString kClipboard = QStringLiteral("org.freedesktop.portal.Clipboard");
constexpr std::uint32_t kKeyboardDevice = 1;
constexpr std::uint32_t kPersistUntilRevoked = 2;
// How long a chord waits for a session still being made at start-up: long enough for a
// portal that grants at once, short next to a dialog the user has not answered yet.
constexpr auto kSettleWait = std::chrono::seconds(3);

QString nextConnectionName() {
    static std::atomic<unsigned> made{0};
    return QStringLiteral("zelvo-remote-desktop-%1").arg(++made);
}

std::string readToken(const std::string& path) {
    if (path.empty()) return {};
    std::ifstream in(path);
    std::string token;
    std::getline(in, token);
    return token;
}

// Written whole or not at all, readable by the user alone from the moment it exists.
void storeToken(const std::string& path, const std::string& token) {
    if (path.empty()) return;
    std::error_code ignored;
    if (token.empty()) {
        std::filesystem::remove(path, ignored);
        return;
    }
    const auto folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
    const std::string partial = path + ".partial";
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        log("Could not keep the desktop's consent to type: cannot write " + partial);
        return;
    }
    const std::string line = token + "\n";
    bool written = ::fchmod(fd, 0600) == 0 && ::write(fd, line.data(), line.size()) == ssize_t(line.size());
    written = ::fsync(fd) == 0 && written;
    ::close(fd);
    if (!written || ::rename(partial.c_str(), path.c_str()) != 0) {
        ::unlink(partial.c_str());
        log("Could not keep the desktop's consent to type: cannot write " + path);
    }
}

}  // namespace

std::optional<RemoteDesktopOffer> remoteDesktopOffered(const std::string& busAddress) {
    const QString name = nextConnectionName();
    std::optional<RemoteDesktopOffer> offer;
    {
        const QDBusConnection bus = connectToPortalBus(busAddress, name);
        if (bus.isConnected())
            if (const auto version = portalProperty(bus, kRemoteDesktop, QStringLiteral("version"))) {
                offer.emplace();
                offer->version = version->toUInt();
                if (const auto types = portalProperty(bus, kRemoteDesktop, QStringLiteral("AvailableDeviceTypes")))
                    offer->deviceTypes = types->toUInt();
                if (const auto clipboard = portalProperty(bus, kClipboard, QStringLiteral("version")))
                    offer->clipboard = clipboard->toUInt();
            }
    }
    QDBusConnection::disconnectFromBus(name);
    return offer;
}

// The keystroke's thread: its connection, the session asked for, and everything the portal
// says about it, in an event loop of the thread's own.
class RemoteDesktopKeystroke::Worker {
public:
    explicit Worker(RemoteDesktopKeystroke& owner)
        : owner_(owner),
          name_(nextConnectionName()),
          bus_(connectToPortalBus(owner.options_.busAddress, name_)),
          closed_([this](const QDBusMessage& signal) { onClosed(signal); }),
          watcher_(kPortalService, bus_,
                   QDBusServiceWatcher::WatchForUnregistration | QDBusServiceWatcher::WatchForRegistration) {
        bus_.connect(kPortalService, QString(), kSession, "Closed", &closed_, SLOT(deliver(QDBusMessage)));
        // A portal that restarts ends its sessions; it is asked again when it returns.
        QObject::connect(&watcher_, &QDBusServiceWatcher::serviceUnregistered, &loop_, [this] { onPortalLeft(); });
        QObject::connect(&watcher_, &QDBusServiceWatcher::serviceRegistered, &loop_, [this] { begin(); });
    }
    ~Worker() {
        closeSession();
        QDBusConnection::disconnectFromBus(name_);
    }

    const QString& connectionName() const { return name_; }

    // Until quit(), which may come before the loop runs: the first request is made from
    // within the loop so that nothing else takes the quit from the queue first.
    void exec() {
        QTimer::singleShot(0, &loop_, [this] { begin(); });
        loop_.exec();
    }
    // From any thread.
    void quit() {
        QMetaObject::invokeMethod(&loop_, [this] { loop_.quit(); }, Qt::QueuedConnection);
    }
    void askAgain() {
        QMetaObject::invokeMethod(&loop_, [this] { begin(); }, Qt::QueuedConnection);
    }

private:
    // CreateSession, SelectDevices, then Start, whose answer may wait for the user.
    void begin() {
        if (!bus_.isConnected()) return refuse("there is no session bus");
        closeSession();
        closedUnanswered_ = false;
        owner_.setState(State::asking);
        const auto version = portalProperty(bus_, kRemoteDesktop, QStringLiteral("version"));
        if (!version) return refuse("the desktop offers no remote desktop portal");
        std::string why;
        const auto created = requestAndWait(bus_, kRemoteDesktop, "CreateSession", {},
                                            {{"session_handle_token", nextPortalToken()}}, why);
        if (!created) return refuse(why);
        handle_ = portalSessionHandle(created->value("session_handle"));
        version_ = version->toUInt();
        QVariantMap devices{{"types", kKeyboardDevice}};
        if (version_ >= 2) {
            devices["persist_mode"] = kPersistUntilRevoked;
            const std::string token = readToken(owner_.options_.tokenPath);
            if (!token.empty()) devices["restore_token"] = QString::fromStdString(token);
        }
        if (!requestAndWait(bus_, kRemoteDesktop, "SelectDevices", {QVariant::fromValue(QDBusObjectPath(handle_))},
                            devices, why))
            return refuse(why);
        // Before the start; a portal that will not starts the session without it.
        if (owner_.options_.clipboard)
            bus_.call(portalMethod(kClipboard, "RequestClipboard",
                                   {QVariant::fromValue(QDBusObjectPath(handle_)), QVariantMap()}),
                      QDBus::Block, kPortalCallTimeoutMs);
        const QString asked = handle_;
        start_.emplace(bus_, [this, asked](unsigned code, const QVariantMap& results) {
            // Not inside the Response's own delivery: answering it may call the portal again.
            QTimer::singleShot(0, &loop_, [this, asked, code, results] { onStarted(asked, code, results); });
        });
        const auto reply =
            start_->call(kRemoteDesktop, "Start", {QVariant::fromValue(QDBusObjectPath(handle_)), QString()}, {});
        if (reply.type() == QDBusMessage::ErrorMessage) refuse(portalErrorOf(reply));
    }

    void onStarted(const QString& asked, unsigned code, const QVariantMap& results) {
        if (asked != handle_) return;
        start_.reset();
        if (code != 0) return refuse(code == 1 ? "the request was declined" : "the request failed");
        if (closedUnanswered_) {
            handle_.clear();
            return begin();
        }
        if (!(results.value("devices").toUInt() & kKeyboardDevice)) return refuse("no keyboard was granted");
        // A token serves once: the one given now replaces it, or none is left.
        if (version_ >= 2)
            storeToken(owner_.options_.tokenPath, results.value("restore_token").toString().toStdString());
        warmUp();
        lastRefusal_.clear();
        log("The desktop allows Zelvo to type");
        owner_.setState(State::open, handle_.toStdString(), {}, results.value("clipboard_enabled").toBool());
    }

    // GNOME drops the first key after a keyboard appears: a Shift tap, which types nothing,
    // keeps the first paste whole.
    void warmUp() {
        for (const bool down : {true, false})
            bus_.call(portalMethod(kRemoteDesktop, "NotifyKeyboardKeysym",
                                   {QVariant::fromValue(QDBusObjectPath(handle_)), QVariantMap(),
                                    int(kKeysymShiftL), unsigned(down)}),
                      QDBus::Block, kPortalCallTimeoutMs);
    }

    // Logged once for as long as the reason stays the same.
    void refuse(const std::string& why) {
        closeSession();
        if (why != lastRefusal_) log("The desktop did not allow Zelvo to type: " + why);
        lastRefusal_ = why;
        owner_.setState(State::refused, {}, why);
    }

    void onClosed(const QDBusMessage& signal) {
        if (handle_.isEmpty() || signal.path() != handle_) return;
        // The portal closes a session it refuses, before or after its answer: the answer
        // says which it was, and a refusal is not asked again.
        if (start_) {
            closedUnanswered_ = true;
            return;
        }
        handle_.clear();
        start_.reset();
        log("The desktop closed Zelvo's remote desktop session; asking for a new one");
        owner_.setState(State::closed);
        QTimer::singleShot(0, &loop_, [this] { begin(); });
    }

    void onPortalLeft() {
        handle_.clear();
        start_.reset();
        log("The remote desktop portal left the bus; Zelvo asks again when it returns");
        owner_.setState(State::closed);
    }

    void closeSession() {
        start_.reset();
        if (handle_.isEmpty()) return;
        auto close = QDBusMessage::createMethodCall(kPortalService, handle_, kSession, "Close");
        bus_.call(close, QDBus::Block, kPortalCallTimeoutMs);
        handle_.clear();
    }

    RemoteDesktopKeystroke& owner_;
    const QString name_;
    QDBusConnection bus_;
    QEventLoop loop_;
    SignalSink closed_;
    QDBusServiceWatcher watcher_;
    QString handle_;  // the session asked for or open
    unsigned version_ = 0;
    std::optional<PortalRequest> start_;
    bool closedUnanswered_ = false;  // the session asked for closed before Start's answer
    std::string lastRefusal_;
};

RemoteDesktopKeystroke::RemoteDesktopKeystroke(Options options) : options_(std::move(options)) {
    thread_ = std::thread([this] {
        Worker worker(*this);
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            worker_ = &worker;
        }
        worker.exec();
        std::lock_guard lock(mutex_);
        worker_ = nullptr;
    });
}

RemoteDesktopKeystroke::~RemoteDesktopKeystroke() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (worker_) worker_->quit();
        changed_.notify_all();
    }
    thread_.join();
}

void RemoteDesktopKeystroke::setState(State state, std::string handle, std::string refusal, bool clipboard) {
    {
        std::lock_guard lock(mutex_);
        state_ = state;
        handle_ = std::move(handle);
        refusal_ = refusal;
        changed_.notify_all();
        if (options_.follow && worker_)
            options_.follow({worker_->connectionName().toStdString(), state == State::open ? handle_ : "",
                             state == State::open && clipboard});
    }
    // Outside the lock: the listener may ask refusal() at once.
    if (options_.stateChanged) options_.stateChanged(state, refusal);
}

bool RemoteDesktopKeystroke::post() {
    std::lock_guard one(sending_);
    std::string handle;
    QString connection;
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kSettleWait, [&] { return state_ == State::open || state_ == State::refused || stopping_; });
        if (state_ != State::open || !worker_) {
            // A refusal has been logged as such.
            if (state_ != State::refused && reported_ != "no session") {
                reported_ = "no session";
                log("ERROR: paste keystroke: the desktop's remote desktop session is not open");
            }
            return false;
        }
        handle = handle_;
        connection = worker_->connectionName();
    }
    const QDBusConnection bus(connection);
    std::string failure;
    const auto key = [&](std::uint32_t keysym, bool down) {
        const auto reply = bus.call(portalMethod(kRemoteDesktop, "NotifyKeyboardKeysym",
                                                 {QVariant::fromValue(QDBusObjectPath(QString::fromStdString(handle))),
                                                  QVariantMap(), int(keysym), unsigned(down)}),
                                    QDBus::Block, kPortalCallTimeoutMs);
        if (reply.type() != QDBusMessage::ErrorMessage) return true;
        if (failure.empty()) failure = portalErrorOf(reply);
        return false;
    };
    // Whatever went down goes up again, in reverse, even after a key the portal did not take.
    std::vector<std::uint32_t> pressed;
    std::vector<std::uint32_t> keys = options_.chord.modifiers;
    keys.push_back(options_.chord.key);
    for (const auto keysym : keys) {
        if (!key(keysym, true)) break;
        pressed.push_back(keysym);
    }
    for (auto at = pressed.rbegin(); at != pressed.rend(); ++at) key(*at, false);
    std::lock_guard lock(mutex_);
    if (!failure.empty()) {
        if (reported_ != failure) log("ERROR: paste keystroke: the portal did not take the keys: " + failure);
        reported_ = failure;
        return false;
    }
    reported_.clear();
    return true;
}

std::optional<std::string> RemoteDesktopKeystroke::refusal() const {
    std::lock_guard lock(mutex_);
    if (state_ != State::refused) return std::nullopt;
    return refusal_;
}

void RemoteDesktopKeystroke::askAgain() {
    std::lock_guard lock(mutex_);
    if (worker_) worker_->askAgain();
}

bool RemoteDesktopKeystroke::waitUntilSettled(double seconds) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                      [&] { return state_ == State::open || state_ == State::refused; });
    return state_ == State::open;
}

}  // namespace zelvo::linux_platform
