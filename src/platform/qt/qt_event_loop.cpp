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
            task_();
        });
        timer_.start(toMilliseconds(firstDelay));
    }
    void cancel() override { timer_.stop(); }

private:
    QTimer timer_;
    int interval_ = 0;
    platform::Task task_;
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
};

}  // namespace

void QtEventLoop::async(platform::Task task) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

void QtEventLoop::asyncAfter(double seconds, platform::Task task) {
    auto schedule = [ms = toMilliseconds(seconds), task = std::move(task)]() mutable {
        QTimer::singleShot(ms, Qt::PreciseTimer, QCoreApplication::instance(), std::move(task));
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

void QtEventLoop::run() { QCoreApplication::exec(); }

}  // namespace zelvo::linux_platform
