// A stand-in for the desktop's xdg-desktop-portal, owning its name on the bus of
// DBUS_SESSION_BUS_ADDRESS, with just enough of GlobalShortcuts for the daemon's tap and of
// RemoteDesktop for its paste keystroke. It records what it is asked, one line each, and a
// test drives it through its control object:
//   zelvo-stand-in-portal --record FILE [--version N] [--remote-desktop N] [--device-types N]
//                         [--clipboard N]
//     (--version: GlobalShortcuts', 0 none; --remote-desktop: RemoteDesktop's, 0 (default) none;
//      --clipboard: the Clipboard interface's on the remote desktop session, 0 (default) none)
//   control: /org/zelvo/StandInPortal, interface org.zelvo.StandInPortal: Press(s) Release(s)
//     for the shortcut; Refuse(b) the Starts to come; CloseSession() the open remote desktop
//     session, as a desktop revoking it; RejectKeysym(u) that key from now on;
//     and another application on the desktop's clipboard: ApplicationOwns(as types, as files)
//     takes the selection with each type's bytes from its file ("-": a type that is never
//     answered); ApplicationTypes() -> as, the selection's types; ApplicationReads(s type,
//     s file) -> b reads the selection, whoever owns it, into the file; PasteOnKey(u keysym,
//     s type, s file) reads that type into the file each time the key goes down, as an
//     application pasting.
// The Clipboard interface behaves as GNOME's does: the selection told as the session starts,
// a session's own selection not read back to it, one read at a time until its reader closes.
// Record lines: "session PATH", "bind ID DESCRIPTION|TRIGGER", "configure PATH",
//   "rd-session PATH", "rd-select PATH types=T persist=P|- token=T|-",
//   "rd-start PATH granted token=T|-" or "rd-start PATH refused", "key PATH KEYSYM down|up"
//   (KEYSYM in hex), "key-rejected PATH KEYSYM down|up", "rd-close PATH"; with the clipboard:
//   "clip-request PATH", "rd-start PATH granted token=T|- clipboard", "clip-set TYPE,TYPE...",
//   "clip-unset", "clip-read TYPE" (the session reading the application's selection),
//   "clip-transfer TYPE SERIAL" (the application asking the session), "clip-done SERIAL
//   true|false", "app-owns TYPE,TYPE...", "app-read TYPE BYTES|failed".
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
#include <QDBusUnixFileDescriptor>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>
#include <QUuid>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <list>
#include <map>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace {

const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kClipboard = QStringLiteral("org.freedesktop.portal.Clipboard");
constexpr int kApplicationPatienceMs = 10000;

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
    Portal(unsigned version, unsigned remoteDesktop, unsigned deviceTypes, unsigned clipboard, QString recordPath)
        : version_(version),
          remoteDesktop_(remoteDesktop),
          deviceTypes_(deviceTypes),
          clipboard_(clipboard),
          record_(std::move(recordPath)) {}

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
                    sessionEnded();
                    bus_.send(closed);
                }
                return reply(message, {});
            }
            return application(message);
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
            else if (interface == kClipboard && clipboard_ != 0 && property == "version")
                value = clipboard_;
            else if ((interface == kShortcuts && version_ != 0) || (interface == kRemoteDesktop && remoteDesktop_ != 0) ||
                     (interface == kClipboard && clipboard_ != 0))
                return error(message, "org.freedesktop.DBus.Error.UnknownProperty");
            else
                return error(message, "org.freedesktop.DBus.Error.UnknownInterface");
            return reply(message, {QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)))});
        }
        if (message.interface() == kSession && member == "Close") {
            record("rd-close " + message.path());
            if (message.path() == started_) sessionEnded();
            return reply(message, {});
        }
        if (message.interface() == kRemoteDesktop && remoteDesktop_ != 0) return remoteDesktop(message);
        if (message.interface() == kClipboard && clipboard_ != 0 && remoteDesktop_ != 0) return clipboard(message);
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
    enum class Owner { none, application, session };
    struct Transfer {
        QString type, file;
        QDBusMessage asked;  // the application's call, when it came over the bus
        QByteArray bytes;
        std::unique_ptr<QSocketNotifier> reading;
        std::unique_ptr<QTimer> patience;
    };
    struct Reader {
        int fd = -1;
        bool silent = false;
        QByteArray bytes;
        qsizetype offset = 0;
        std::unique_ptr<QSocketNotifier> writable;
    };

    bool remoteDesktop(const QDBusMessage& message) {
        const auto args = message.arguments();
        const QString member = message.member();
        if (member == "CreateSession" && args.size() == 1) {
            const auto options = qdbus_cast<QVariantMap>(args[0]);
            asked_ =
                kPortalPath + "/session/" + sender(message) + "/" + options.value("session_handle_token").toString();
            asker_ = message.service();
            clipboardAsked_ = false;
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
                // As xdg-desktop-portal does, the refused session is closed, before the answer.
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
            clipboardOn_ = clipboardAsked_;
            if (clipboardOn_) results["clipboard_enabled"] = true;
            record("rd-start " + session + " granted token=" + token + (clipboardOn_ ? " clipboard" : ""));
            // As GNOME does, the selection is told as the clipboard is enabled, before the answer.
            if (clipboardOn_) ownerChanged();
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
            if (args[3].toUInt() && pasteKey_ == keysym) applicationRead(pasteType_, pasteFile_, {});
            return reply(message, {});
        }
        return error(message, "org.freedesktop.DBus.Error.UnknownMethod");
    }

    // The clipboard of the remote desktop session, for the session's owner alone.
    bool clipboard(const QDBusMessage& message) {
        const auto args = message.arguments();
        const QString member = message.member();
        const QString session = args.isEmpty() ? QString() : qdbus_cast<QDBusObjectPath>(args[0]).path();
        if (member == "RequestClipboard" && args.size() == 2) {
            if (session != asked_ || session == started_)
                return error(message, "org.freedesktop.DBus.Error.Failed", "not a session being asked for");
            clipboardAsked_ = true;
            record("clip-request " + session);
            return reply(message, {});
        }
        if (session.isEmpty() || session != started_ || !clipboardOn_)
            return error(message, "org.freedesktop.DBus.Error.AccessDenied", "clipboard not enabled");
        if (member == "SetSelection" && args.size() == 2) {
            const auto options = qdbus_cast<QVariantMap>(args[1]);
            if (!options.contains("mime_types")) {
                record("clip-unset");
                if (owner_ == Owner::session) setOwner(Owner::none, {});
                return reply(message, {});
            }
            const QStringList types = options.value("mime_types").toStringList();
            if (types.isEmpty())
                return error(message, "org.freedesktop.DBus.Error.Failed", "No mime types in mime types list");
            record("clip-set " + types.join(','));
            setOwner(Owner::session, types);
            return reply(message, {});
        }
        if (member == "SelectionWrite" && args.size() == 2) {
            const auto pending = transfers_.find(args[1].toUInt());
            if (pending == transfers_.end() || pending->second.reading)
                return error(message, "org.freedesktop.DBus.Error.Failed", "no such transfer");
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return error(message, "org.freedesktop.DBus.Error.Failed", "no pipe");
            ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
            auto& transfer = pending->second;
            transfer.reading = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
            const unsigned serial = pending->first;
            QObject::connect(transfer.reading.get(), &QSocketNotifier::activated, transfer.reading.get(),
                             [this, serial, fd = fds[0]] { takeFromSession(serial, fd); });
            reply(message, {QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]))});
            ::close(fds[1]);
            return true;
        }
        if (member == "SelectionWriteDone" && args.size() == 3) {
            record("clip-done " + QString::number(args[1].toUInt()) + (args[2].toBool() ? " true" : " false"));
            const auto pending = transfers_.find(args[1].toUInt());
            if (pending != transfers_.end() && !pending->second.reading && !args[2].toBool())
                endTransfer(pending->first, false);
            return reply(message, {});
        }
        if (member == "SelectionRead" && args.size() == 2) {
            const QString type = args[1].toString();
            if (owner_ == Owner::none)
                return error(message, "org.freedesktop.DBus.Error.FileNotFound", "No selection owner available");
            if (owner_ == Owner::session)
                return error(message, "org.freedesktop.DBus.Error.Failed", "Tried to read own selection");
            if (readerStillReading())
                return error(message, "org.freedesktop.DBus.Error.LimitsExceeded", "Tried to read in parallel");
            record("clip-read " + type);
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
                return error(message, "org.freedesktop.DBus.Error.Failed", "no pipe");
            reply(message, {QVariant::fromValue(QDBusUnixFileDescriptor(fds[0]))});
            ::close(fds[0]);
            serveRead(fds[1], type);
            return true;
        }
        return error(message, "org.freedesktop.DBus.Error.UnknownMethod");
    }

    // The other application's side of the clipboard.
    bool application(const QDBusMessage& message) {
        const auto args = message.arguments();
        const QString member = message.member();
        if (member == "ApplicationOwns" && args.size() == 2) {
            const QStringList types = args[0].toStringList(), files = args[1].toStringList();
            served_.clear();
            for (int i = 0; i < types.size() && i < files.size(); ++i) {
                if (files[i] == "-") continue;
                QFile file(files[i]);
                if (!file.open(QIODevice::ReadOnly))
                    return error(message, "org.freedesktop.DBus.Error.Failed", "cannot read " + files[i]);
                served_[types[i]] = file.readAll();
            }
            record("app-owns " + types.join(','));
            setOwner(Owner::application, types);
            return reply(message, {});
        }
        if (member == "ApplicationTypes") return reply(message, {types_});
        if (member == "ApplicationReads" && args.size() == 2) {
            applicationRead(args[0].toString(), args[1].toString(), message);
            return true;
        }
        if (member == "PasteOnKey" && args.size() == 3) {
            pasteKey_ = args[0].toUInt();
            pasteType_ = args[1].toString();
            pasteFile_ = args[2].toString();
            return reply(message, {});
        }
        return false;
    }

    void setOwner(Owner owner, const QStringList& types) {
        owner_ = owner;
        types_ = types;
        dropReaders();
        // As GNOME does, requests not yet answered with a pipe are cancelled; a pipe handed
        // over is the reader's.
        if (owner != Owner::session) cancelUnanswered();
        ownerChanged();
    }

    void cancelUnanswered() {
        std::vector<unsigned> unanswered;
        for (const auto& [serial, transfer] : transfers_)
            if (!transfer.reading) unanswered.push_back(serial);
        for (const auto serial : unanswered) endTransfer(serial, false);
    }

    void ownerChanged() {
        if (started_.isEmpty() || !clipboardOn_) return;
        QVariantMap options;
        if (owner_ != Owner::none)
            options = {{"mime_types", types_}, {"session_is_owner", owner_ == Owner::session}};
        signal("SelectionOwnerChanged", {QVariant::fromValue(QDBusObjectPath(started_)), options});
    }

    // To the session's owner alone, as the portal sends them.
    void signal(const QString& name, const QList<QVariant>& arguments) {
        auto message = QDBusMessage::createTargetedSignal(asker_, kPortalPath, kClipboard, name);
        message.setArguments(arguments);
        bus_.send(message);
    }

    void sessionEnded() {
        started_.clear();
        clipboardOn_ = false;
        if (owner_ == Owner::session) setOwner(Owner::none, {});
        cancelUnanswered();
    }

    // An application reading the selection into a file; answered (when asked over the bus)
    // once it has all of it or has given up.
    void applicationRead(const QString& type, const QString& file, const QDBusMessage& asked) {
        if (owner_ == Owner::application || owner_ == Owner::none || !types_.contains(type)) {
            const bool ok = owner_ == Owner::application && served_.contains(type);
            if (ok) writeFile(file, served_.value(type));
            record("app-read " + type + " " + (ok ? QString::number(served_.value(type).size()) : "failed"));
            if (asked.type() == QDBusMessage::MethodCallMessage) reply(asked, {ok});
            return;
        }
        const unsigned serial = ++serial_;
        auto& transfer = transfers_[serial];
        transfer.type = type;
        transfer.file = file;
        transfer.asked = asked;
        transfer.patience = std::make_unique<QTimer>();
        transfer.patience->setSingleShot(true);
        QObject::connect(transfer.patience.get(), &QTimer::timeout, transfer.patience.get(),
                         [this, serial] { endTransfer(serial, false); });
        transfer.patience->start(kApplicationPatienceMs);
        record("clip-transfer " + type + " " + QString::number(serial));
        signal("SelectionTransfer", {QVariant::fromValue(QDBusObjectPath(started_)), type, serial});
    }

    void takeFromSession(unsigned serial, int fd) {
        const auto pending = transfers_.find(serial);
        if (pending == transfers_.end()) return;
        char buffer[65536];
        for (;;) {
            const auto n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                pending->second.bytes.append(buffer, n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            return endTransfer(serial, n == 0);
        }
    }

    void endTransfer(unsigned serial, bool whole) {
        const auto pending = transfers_.find(serial);
        if (pending == transfers_.end()) return;
        auto transfer = std::move(pending->second);
        transfers_.erase(pending);
        if (transfer.reading) {
            transfer.reading->setEnabled(false);
            ::close(int(transfer.reading->socket()));
            transfer.reading.release()->deleteLater();
        }
        if (transfer.patience) transfer.patience.release()->deleteLater();
        if (whole) writeFile(transfer.file, transfer.bytes);
        record("app-read " + transfer.type + " " + (whole ? QString::number(transfer.bytes.size()) : "failed"));
        if (transfer.asked.type() == QDBusMessage::MethodCallMessage) reply(transfer.asked, {whole});
    }

    // The application writes what it serves as the session takes it; a type it never
    // answers keeps its pipe open, unwritten.
    void serveRead(int fd, const QString& type) {
        auto reader = std::make_unique<Reader>();
        reader->fd = fd;
        reader->silent = !served_.contains(type);
        reader->bytes = served_.value(type);
        Reader* r = reader.get();
        readers_.push_back(std::move(reader));
        if (r->silent) return;
        r->writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        QObject::connect(r->writable.get(), &QSocketNotifier::activated, r->writable.get(), [this, r] { feed(*r); });
        feed(*r);
    }

    void feed(Reader& r) {
        while (r.fd >= 0) {
            if (r.offset == r.bytes.size()) return closeReader(r);
            const auto n = ::write(r.fd, r.bytes.constData() + r.offset, size_t(r.bytes.size() - r.offset));
            if (n > 0) {
                r.offset += n;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            return closeReader(r);
        }
    }

    void closeReader(Reader& r) {
        if (r.fd < 0) return;
        if (r.writable) {
            r.writable->setEnabled(false);
            r.writable.release()->deleteLater();
        }
        ::close(r.fd);
        r.fd = -1;
    }

    // A read still going: its pipe open and its reader not gone, as GNOME counts it.
    bool readerStillReading() {
        readers_.remove_if([](const std::unique_ptr<Reader>& r) { return r->fd < 0; });
        for (auto& r : readers_) {
            pollfd out{r->fd, POLLOUT, 0};
            if (::poll(&out, 1, 0) >= 0 && (out.revents & POLLERR)) {
                closeReader(*r);
                continue;
            }
            return true;
        }
        readers_.clear();
        return false;
    }

    void dropReaders() {
        for (auto& r : readers_) closeReader(*r);
        readers_.clear();
    }

    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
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

    const unsigned version_, remoteDesktop_, deviceTypes_, clipboard_;
    const QString record_;
    QString asked_, started_;  // the remote desktop session asked for, and the one started
    QString asker_;            // the connection that asked for it
    bool clipboardAsked_ = false, clipboardOn_ = false;
    Owner owner_ = Owner::none;
    QStringList types_;
    QMap<QString, QByteArray> served_;  // by the application
    std::map<unsigned, Transfer> transfers_;
    unsigned serial_ = 0;
    std::list<std::unique_ptr<Reader>> readers_;
    unsigned pasteKey_ = 0;
    QString pasteType_, pasteFile_;
    bool refusing_ = false;
    QSet<unsigned> rejected_;
    QDBusConnection bus_{QString()};
    QString session_;
    QList<Shortcut> bound_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    unsigned version = 2, remoteDesktop = 0, deviceTypes = 7, clipboard = 0;
    QString recordPath = "/dev/null";
    const auto arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == "--version") version = arguments[i + 1].toUInt();
        if (arguments[i] == "--record") recordPath = arguments[i + 1];
        if (arguments[i] == "--remote-desktop") remoteDesktop = arguments[i + 1].toUInt();
        if (arguments[i] == "--device-types") deviceTypes = arguments[i + 1].toUInt();
        if (arguments[i] == "--clipboard") clipboard = arguments[i + 1].toUInt();
    }
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    auto bus = QDBusConnection::sessionBus();
    // A session that closes its end early must not end the stand-in.
    std::signal(SIGPIPE, SIG_IGN);
    Portal portal(version, remoteDesktop, deviceTypes, clipboard, recordPath);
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
