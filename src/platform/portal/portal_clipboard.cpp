/*
 * Serves and reads the desktop's selection over the portal's D-Bus interface. One thread runs a Qt
 * event loop that takes in the portal's signals and feeds offered bytes into readers' pipes
 * without blocking; callers' threads make the blocking calls for reading, offering and clearing.
 * Both sides meet in the fields under mutex_: signals and offers say who owns the selection and
 * which types it has, and changed_ wakes the waiters. Reads and offers do nothing until follow()
 * has brought a session with a handle and its clipboard enabled. No portal method is called with
 * mutex_ held, so signals are still handled during a slow call.
 */
#include "platform/portal/portal_clipboard.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <future>
#include <list>

#include "core/log.h"
#include "platform/desktop/clipboard_types.h"
#include "platform/desktop/pipe_transfer.h"
#include "platform/portal/portal_request.h"

namespace zelvo::linux_platform {

namespace {

using Clock = std::chrono::steady_clock;

const QString kClipboard = QStringLiteral("org.freedesktop.portal.Clipboard");
// A reader that takes nothing for this long is given up.
constexpr int kTransferIdleMs = 5000;
// At most 1 MiB for each write(): what remains goes out in further rounds of the loop in serve().
constexpr std::size_t kWriteChunk = 1 << 20;

// The portal's methods take the session as an object path; a plain string would go out with
// another D-Bus type and not match their signature.
QVariant sessionPath(const std::string& handle) {
    return QVariant::fromValue(QDBusObjectPath(QString::fromStdString(handle)));
}

// A list of strings as the portal gives it: "as", or, from some, "as" in a structure.
std::vector<std::string> stringsOf(const QVariant& value) {
    QStringList list;
    // Qt passes a value on as a QDBusArgument when it has not unpacked it itself, otherwise as a
    // plain list. A missing entry is an invalid variant and ends as an empty list.
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentType() == QDBusArgument::StructureType) {
            argument.beginStructure();
            argument >> list;
            argument.endStructure();
        } else if (argument.currentType() == QDBusArgument::ArrayType) {
            argument >> list;
        }
    } else {
        list = value.toStringList();
    }
    std::vector<std::string> strings;
    for (const auto& s : list) strings.push_back(s.toStdString());
    return strings;
}

// At least 1, since QtDBus takes -1 for its default timeout: a deadline already passed must not
// become a long wait. With 300 ms past the deadline, left is -300 and the result 1. The clamp
// stands before the cast, so a large value is cut down before it is narrowed to int.
int timeoutMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, kPortalCallTimeoutMs));
}

}  // namespace

// The clipboard's thread: the portal's signals for the session, and our answers to other
// applications' requests, each written into its pipe as the reader takes it.
class PortalClipboard::Server {
public:
    // To be constructed on the thread that calls exec(): loop_ belongs to the thread it is made
    // on, and what is queued to it runs there.
    explicit Server(PortalClipboard& owner)
        : owner_(owner), sink_([this](const QDBusMessage& signal) { onSignal(signal); }) {}
    ~Server() {
        // finish() leaves fd at -1, so only transfers cut short by the shutdown are closed here.
        for (auto& t : transfers_)
            if (t->fd >= 0) ::close(t->fd);
    }

    SignalSink& sink() { return sink_; }
    void exec() { loop_.exec(); }
    // From any thread, before the loop runs too.
    void quit() {
        // Posted as an event, it waits until exec() handles it. A direct loop_.quit() before
        // exec() would have no effect, and the thread would then never end.
        QMetaObject::invokeMethod(&loop_, [this] { loop_.quit(); }, Qt::QueuedConnection);
    }

private:
    // One answer to one SelectionTransfer. It owns fd until finish() or ~Server() closes it, and
    // shares the bytes, so a newer offer can replace offered_ in the middle of a write. The
    // notifier's and the timer's lambdas keep its address, so the object must not move.
    struct Transfer {
        int fd = -1;
        std::shared_ptr<const std::string> bytes;
        std::size_t offset = 0;
        QString connection;
        std::string handle;
        unsigned serial = 0;
        std::unique_ptr<QSocketNotifier> writable;
        QTimer idle;
    };

    void onSignal(const QDBusMessage& signal) {
        const auto args = signal.arguments();
        // Both signals carry the session first and at least one argument more; a shorter one is
        // dropped before args[1] is touched.
        if (args.size() < 2) return;
        const std::string handle = portalSessionHandle(args[0]).toStdString();
        if (signal.member() == "SelectionOwnerChanged") {
            const auto options = qdbus_cast<QVariantMap>(args[1]);
            std::lock_guard lock(owner_.mutex_);
            // Kept with the state and not compared with session_ here: the signal may come before
            // follow() has brought the handle. selectionKnown() compares the two when asked.
            owner_.heardFor_ = handle;
            owner_.types_ = stringsOf(options.value("mime_types"));
            owner_.ours_ = options.value("session_is_owner").toBool();
            owner_.changed_.notify_all();
        } else if (signal.member() == "SelectionTransfer" && args.size() >= 3) {
            request(handle, args[1].toString().toStdString(), args[2].toUInt());
        }
    }

    // Counted once the portal has handed over the reader's pipe, before it is written: from
    // then on the read no longer depends on the selection staying ours.
    void request(const std::string& handle, const std::string& type, unsigned serial) {
        std::shared_ptr<const std::string> bytes;
        bool counted = false;
        QString connection;
        {
            std::lock_guard lock(owner_.mutex_);
            if (handle != owner_.session_.handle || !owner_.session_.clipboard) return;
            // Copied under the lock, as the call below and its answer run without it.
            connection = QString::fromStdString(owner_.session_.connection);
            for (const auto& offered : owner_.offered_)
                if (offered.type == type) {
                    bytes = offered.bytes;
                    counted = offered.counted;
                    break;
                }
        }
        const QDBusConnection bus(connection);
        // A type not on offer is reported as failed at once, without asking for a pipe.
        if (!bytes) return done(bus, handle, serial, false);
        // Asynchronous, because a blocking call would hold up this loop, and with it the signals
        // and the other transfers.
        auto* watcher = new QDBusPendingCallWatcher(
            bus.asyncCall(portalMethod(kClipboard, "SelectionWrite", {sessionPath(handle), serial}),
                          kPortalCallTimeoutMs),
            &loop_);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &loop_,
                         [this, connection, handle, serial, bytes, counted](QDBusPendingCallWatcher* finished) {
                             finished->deleteLater();
                             const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
                             // The reply closes its own descriptor when it is destroyed, so the
                             // transfer needs a duplicate that outlives it. Close-on-exec keeps
                             // programs started meanwhile from inheriting the pipe and holding it
                             // open. An error, an invalid descriptor and a failed duplication all
                             // end as a negative fd.
                             const int fd = reply.isError() || !reply.value().isValid()
                                                ? -1
                                                : ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
                             if (fd < 0) return done(QDBusConnection(connection), handle, serial, false);
                             if (counted) {
                                 std::lock_guard lock(owner_.mutex_);
                                 ++owner_.textReads_;
                                 owner_.changed_.notify_all();
                             }
                             write(fd, connection, handle, serial, bytes);
                         });
    }

    // Takes over fd. It is made non-blocking so that a reader who stops reading cannot stall the
    // loop; serve() then writes what fits and returns.
    void write(int fd, const QString& connection, const std::string& handle, unsigned serial,
               std::shared_ptr<const std::string> bytes) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        auto transfer = std::make_unique<Transfer>();
        Transfer* t = transfer.get();
        t->fd = fd;
        t->bytes = std::move(bytes);
        t->connection = connection;
        t->handle = handle;
        t->serial = serial;
        t->writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        QObject::connect(t->writable.get(), &QSocketNotifier::activated, &loop_, [this, t] { serve(*t); });
        t->idle.setSingleShot(true);
        t->idle.setInterval(kTransferIdleMs);
        QObject::connect(&t->idle, &QTimer::timeout, &loop_, [this, t] { finish(*t, false); });
        t->idle.start();
        // The list owns the transfer from here; t stays valid, since the pointer moves and not the
        // object. Removal waits for a later turn of the loop, so serve() may finish the transfer
        // right away.
        transfers_.push_back(std::move(transfer));
        serve(*t);
    }

    // Writes until the pipe is full, the bytes are out or the reader fails. With 100000 bytes and
    // room for 65536, the first write brings offset to 65536 and the next gives EAGAIN. The
    // notifier calls again once there is room, the other 34464 follow, left is 0 and the transfer
    // succeeds. Empty bytes succeed without a write.
    void serve(Transfer& t) {
        while (t.fd >= 0) {
            const std::size_t left = t.bytes->size() - t.offset;
            if (left == 0) return finish(t, true);
            const auto n = ::write(t.fd, t.bytes->data() + t.offset, std::min(left, kWriteChunk));
            if (n > 0) {
                t.offset += static_cast<std::size_t>(n);
                // Each piece taken starts the idle time anew, so a slow reader is kept as long as
                // it goes on taking something.
                t.idle.start();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // The pipe is full: the notifier calls again when there is room, while the idle timer
            // keeps running.
            if (n < 0 && errno == EAGAIN) return;
            // Writing to a pipe whose reader has closed it raises SIGPIPE besides EPIPE, and by
            // default that ends the process. The thread therefore calls blockBrokenPipe() before
            // it serves anything.
            if (n < 0 && errno == EPIPE) takeBackBrokenPipe();
            return finish(t, false);
        }
    }

    // Its notifier may be the one delivering: the transfer goes once that has returned.
    void finish(Transfer& t, bool success) {
        // An fd of -1 marks the transfer as over: a second call returns here, and a late
        // activation finds the loop in serve() already done.
        if (t.fd < 0) return;
        // Disabled before the close, as the descriptor's number may be given out again and must
        // not be watched then.
        t.writable->setEnabled(false);
        t.idle.stop();
        ::close(t.fd);
        t.fd = -1;
        done(QDBusConnection(t.connection), t.handle, t.serial, success);
        QTimer::singleShot(0, &loop_, [this, at = &t] {
            transfers_.remove_if([at](const std::unique_ptr<Transfer>& t) { return t.get() == at; });
        });
    }

    // Sent without waiting for a reply, so the loop is not held up. The serial goes back as it
    // came, and unsigned throughout, to keep its D-Bus type.
    static void done(const QDBusConnection& bus, const std::string& handle, unsigned serial, bool success) {
        bus.send(portalMethod(kClipboard, "SelectionWriteDone", {sessionPath(handle), serial, success}));
    }

    PortalClipboard& owner_;
    QEventLoop loop_;
    SignalSink sink_;
    // Used on the loop's thread only, hence without a lock.
    std::list<std::unique_ptr<Transfer>> transfers_;
};

// The Server lives on its thread's stack. The constructor waits for its address, because follow()
// uses server_ without a check.
PortalClipboard::PortalClipboard() {
    std::promise<Server*> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
        blockBrokenPipe();
        Server server(*this);
        ready.set_value(&server);
        server.exec();
    });
    server_ = started.get();
}

// Joined before the members are destroyed: until its loop ends, the Server still uses mutex_,
// offered_ and changed_. After the join server_ points to nothing.
PortalClipboard::~PortalClipboard() {
    server_->quit();
    thread_.join();
}

void PortalClipboard::follow(const RemoteDesktopKeystroke::Session& session) {
    std::lock_guard lock(mutex_);
    // Before the session is asked for: the portal tells the selection as it starts it.
    if (!session.connection.empty() && session.connection != listening_) {
        // A session made again on the same connection needs no new subscription.
        // QDBusConnection(name) only looks up a connection already opened under that name.
        listening_ = session.connection;
        auto bus = QDBusConnection(QString::fromStdString(listening_));
        for (const char* name : {"SelectionOwnerChanged", "SelectionTransfer"})
            bus.connect(kPortalService, kPortalPath, kClipboard, name, &server_->sink(), SLOT(deliver(QDBusMessage)));
    }
    // Compared with the previous handle, so the message comes once for a session even if it is
    // told again; the check must therefore precede the assignment to session_.
    if (!session.handle.empty() && !session.clipboard && session_.handle != session.handle)
        log("ERROR: the desktop did not enable its clipboard on Zelvo's remote desktop session");
    session_ = session;
    changed_.notify_all();
}

bool PortalClipboard::selectionKnown() const {
    // The test for an empty handle matters: before any session and signal both handles are empty
    // and would compare equal.
    return session_.clipboard && !session_.handle.empty() && heardFor_ == session_.handle;
}

void PortalClipboard::limitReads(double totalSeconds) {
    std::lock_guard lock(mutex_);
    // One deadline shared by the reads that follow, not a time for each: of 2 seconds, a first
    // read of 1.5 leaves 0.5 to the next.
    readDeadline_ =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(totalSeconds));
}

int PortalClipboard::itemCount() {
    std::lock_guard lock(mutex_);
    return selectionKnown() && !selectionDataTypes(types_).empty() ? 1 : 0;
}

std::vector<std::string> PortalClipboard::types(int item) {
    std::lock_guard lock(mutex_);
    if (item != 0 || !selectionKnown()) return {};
    return selectionDataTypes(types_);
}

std::optional<std::string> PortalClipboard::data(int item, const std::string& type) {
    QString connection;
    std::string handle;
    Clock::time_point deadline;
    {
        std::lock_guard lock(mutex_);
        if (item != 0 || !selectionKnown() || std::find(types_.begin(), types_.end(), type) == types_.end())
            return std::nullopt;
        // Once the time is spent no call is made at all; timeoutMs() would still grant it 1 ms.
        if (Clock::now() >= readDeadline_) return std::nullopt;
        // The portal does not read a session's own selection back to it.
        if (ours_) {
            for (const auto& offered : offered_)
                if (offered.type == type) return *offered.bytes;
            return std::nullopt;
        }
        connection = QString::fromStdString(session_.connection);
        handle = session_.handle;
        // Fixed before waiting for reading_, so time spent behind another read counts against this
        // one.
        deadline = std::min(Clock::now() + kPipeWholeTransferTime, readDeadline_);
    }
    std::lock_guard one(reading_);
    const auto reply =
        QDBusConnection(connection).call(portalMethod(kClipboard, "SelectionRead",
                                                      {sessionPath(handle), QString::fromStdString(type)}),
                                         QDBus::Block, timeoutMs(deadline));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    const auto pipe = qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments()[0]);
    const int fd = pipe.isValid() ? ::fcntl(pipe.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0) return std::nullopt;
    auto bytes = readWholePipe(fd, deadline);
    // Closed, a reader that gave up tells the portal so: it reads one selection at a time.
    ::close(fd);
    return bytes;
}

void PortalClipboard::clearContents() {
    QString connection;
    std::string handle;
    {
        std::lock_guard lock(mutex_);
        if (!ours_ || !selectionKnown()) return;
        // Emptied before the call, so a request arriving meanwhile finds no bytes and is answered
        // as failed.
        offered_.clear();
        connection = QString::fromStdString(session_.connection);
        handle = session_.handle;
    }
    // Without types: the selection is no longer ours, and no one's.
    const auto reply = QDBusConnection(connection).call(
        portalMethod(kClipboard, "SetSelection", {sessionPath(handle), QVariantMap()}), QDBus::Block,
        kPortalCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) return;
    std::lock_guard lock(mutex_);
    // A signal for another session may have come during the call; types_ and ours_ then describe
    // that one and stay.
    if (heardFor_ != handle) return;
    types_.clear();
    ours_ = false;
}

// Reads of this text are counted for waitForTextRead(); items from writeItems() are served the
// same way but leave the count alone.
void PortalClipboard::setPlainText(const std::string& text) { offer(plainTextRepresentations(text), true); }

void PortalClipboard::writeItems(const std::vector<platform::ClipboardItem>& items) { offer(oneItem(items), false); }

void PortalClipboard::offer(const std::vector<std::pair<std::string, std::string>>& representations, bool counted) {
    std::vector<Offered> offers;
    QStringList types;
    std::vector<std::string> typeNames;
    for (const auto& [type, bytes] : representations) {
        // The first entry of a type wins, as request() and data() look the bytes up by type.
        if (std::find(typeNames.begin(), typeNames.end(), type) != typeNames.end()) continue;
        // The manager hint is served but not counted, so reading it alone does not end
        // waitForTextRead().
        offers.push_back({type, std::make_shared<const std::string>(bytes), counted && type != kManagerHintType});
        types << QString::fromStdString(type);
        typeNames.push_back(type);
    }
    if (offers.empty()) return clearContents();
    QString connection;
    std::string handle;
    {
        std::lock_guard lock(mutex_);
        if (!session_.clipboard || session_.handle.empty()) return;
        // In place before the portal hears of them: a clipboard manager asks at once.
        offered_ = std::move(offers);
        connection = QString::fromStdString(session_.connection);
        handle = session_.handle;
    }
    const auto reply = QDBusConnection(connection).call(
        portalMethod(kClipboard, "SetSelection", {sessionPath(handle), QVariantMap{{"mime_types", types}}}),
        QDBus::Block, kPortalCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        log("ERROR: the desktop's portal did not take Zelvo's clipboard: " + portalErrorOf(reply));
        return;
    }
    std::lock_guard lock(mutex_);
    // The successful call is itself taken as the news, so data() and ownsClipboard() answer for
    // the new selection without waiting for SelectionOwnerChanged.
    heardFor_ = handle;
    types_ = std::move(typeNames);
    ours_ = true;
    changed_.notify_all();
}

std::uint64_t PortalClipboard::textReads() {
    std::lock_guard lock(mutex_);
    return textReads_;
}

bool PortalClipboard::waitForTextRead(std::uint64_t seen, double boundSeconds) {
    std::unique_lock lock(mutex_);
    // The count only grows, so a read that happened between textReads() and this call is not
    // missed: with seen 3 and the count at 4 it returns true at once. False means the time ran
    // out.
    return changed_.wait_for(lock, std::chrono::duration<double>(boundSeconds), [&] { return textReads_ > seen; });
}

bool PortalClipboard::ownsClipboard() const {
    std::lock_guard lock(mutex_);
    return selectionKnown() && ours_;
}

bool PortalClipboard::waitUntilEnabled(double seconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [&] { return session_.clipboard && !session_.handle.empty(); });
}

}  // namespace zelvo::linux_platform
