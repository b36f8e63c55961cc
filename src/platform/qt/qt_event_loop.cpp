#include "platform/qt/qt_event_loop.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cmath>
#include <deque>
#include <memory>
#include <thread>

namespace zelvo::linux_platform {

void blockDaemonSignals() {
    sigset_t set;
    sigemptyset(&set);
    // SIGRTMIN + 1: show the Settings window.
    for (int signo : {SIGUSR1, SIGUSR2, SIGRTMIN, SIGRTMIN + 1, SIGTERM, SIGHUP, SIGINT}) sigaddset(&set, signo);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

namespace {

int toMilliseconds(double seconds) {
    const double ms = std::ceil(seconds * 1000.0);
    if (ms <= 0) return 0;
    if (ms >= 2147483647.0) return 2147483647;
    return static_cast<int>(ms);
}

bool onMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Main thread only.
struct Hold {
    int awaited = 0;  // answers awaited now
    std::deque<platform::Task> held;
};
Hold& hold() {
    static Hold instance;
    return instance;
}

// Runs what was held, in order, until an answer is awaited again.
void runHeld() {
    auto& h = hold();
    while (h.awaited == 0 && !h.held.empty()) {
        platform::Task next = std::move(h.held.front());
        h.held.pop_front();
        next();
    }
}

class QtTimer : public platform::Timer {
public:
    QtTimer(double firstDelay, double interval, platform::Task task) : task_(std::move(task)) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setSingleShot(true);
        interval_ = toMilliseconds(interval);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (timer_.isSingleShot()) {
                timer_.setSingleShot(false);
                timer_.start(interval_);
            }
            fire();
        });
        timer_.start(toMilliseconds(firstDelay));
    }
    ~QtTimer() override { *alive_ = false; }
    void cancel() override {
        timer_.stop();
        *alive_ = false;  // a held firing is dropped too
    }

private:
    // Firings missed while held come as one, as a blocked thread's timer would.
    void fire() {
        if (!holdingForAnswer()) {
            task_();
            return;
        }
        if (fireHeld_) return;
        fireHeld_ = true;
        runOrHold([this, alive = alive_] {
            if (!*alive) return;
            fireHeld_ = false;
            task_();
        });
    }

    QTimer timer_;
    int interval_ = 0;
    platform::Task task_;
    bool fireHeld_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class SignalFdSource : public platform::SignalSource {
public:
    explicit SignalFdSource(int signo) : signo_(signo) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signo_);
        fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
        if (fd_ >= 0) {
            notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
            notifier_->setEnabled(false);
            QObject::connect(notifier_, &QSocketNotifier::activated, [this] { drain(); });
        }
    }
    ~SignalFdSource() override {
        *alive_ = false;
        delete notifier_;
        if (fd_ >= 0) ::close(fd_);
    }
    void ignoreDefaultAction() override {
        // Keep it blocked (main blocked it before any thread started); a blocked
        // signal stays pending for the descriptor instead of being acted on.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signo_);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }
    void setHandler(platform::Task handler) override { handler_ = std::move(handler); }
    void resume() override {
        if (notifier_) notifier_->setEnabled(true);
    }

private:
    // Every delivery pending now becomes one handler call: the kernel already merges
    // a standard signal that arrives while one is pending.
    void drain() {
        if (holdingForAnswer()) {
            // Left pending meanwhile, so that the kernel merges what comes, as it does for a
            // blocked thread; read at its place among the held work.
            notifier_->setEnabled(false);
            runOrHold([this, alive = alive_] {
                if (!*alive) return;
                notifier_->setEnabled(true);
                drain();
            });
            return;
        }
        signalfd_siginfo info;
        bool any = false;
        for (;;) {
            const ssize_t n = ::read(fd_, &info, sizeof info);
            if (n == static_cast<ssize_t>(sizeof info)) {
                any = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        if (any && handler_) handler_();
    }

    int signo_;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    platform::Task handler_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

void runOrHold(platform::Task work) {
    auto& h = hold();
    if (h.awaited > 0)
        h.held.push_back(std::move(work));
    else
        work();
}

bool holdingForAnswer() { return hold().awaited > 0; }

void QtEventLoop::async(platform::Task task) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [task = std::move(task)]() mutable { runOrHold(std::move(task)); },
        Qt::QueuedConnection);
}

void QtEventLoop::asyncAfter(double seconds, platform::Task task) {
    auto schedule = [ms = toMilliseconds(seconds), task = std::move(task)]() mutable {
        QTimer::singleShot(ms, Qt::PreciseTimer, QCoreApplication::instance(),
                           [task = std::move(task)]() mutable { runOrHold(std::move(task)); });
    };
    // A timer belongs to the thread that starts it; start it on the main thread.
    if (onMainThread())
        schedule();
    else
        async(std::move(schedule));
}

std::unique_ptr<platform::Timer> QtEventLoop::scheduleRepeating(double firstDelay, double interval,
                                                                platform::Task task) {
    return std::make_unique<QtTimer>(firstDelay, interval, std::move(task));
}

std::unique_ptr<platform::SignalSource> QtEventLoop::makeSignalSource(int signo) {
    return std::make_unique<SignalFdSource>(signo);
}

void QtEventLoop::sleepFor(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void QtEventLoop::awaitAnswer(std::function<void(platform::Task answered)> start, platform::Task then) {
    ++hold().awaited;
    // The answer is posted past the hold: it alone runs, then what was held meanwhile.
    start([then = std::move(then)]() mutable {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [then = std::move(then)] {
                --hold().awaited;
                then();
                runHeld();
            },
            Qt::QueuedConnection);
    });
}

void QtEventLoop::run() { QCoreApplication::exec(); }

}  // namespace zelvo::linux_platform
