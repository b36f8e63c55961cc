#include "platform/posix/worker_thread.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

namespace zelvo::linux_platform {

WorkerThread::WorkerThread() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wakeFd_ < 0) error_ = errno;
}

WorkerThread::~WorkerThread() {
    stop();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void WorkerThread::start(const char* name, std::function<void()> loop) {
    thread_ = std::thread([name = std::string(name), loop = std::move(loop)] {
        pthread_setname_np(pthread_self(), name.c_str());
        loop();
    });
}

void WorkerThread::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
}

void WorkerThread::stop() {
    stopping_ = true;
    wake();
    if (thread_.joinable()) thread_.join();
}

void WorkerThread::takeWakes(const pollfd& entry) {
    if (!(entry.revents & POLLIN)) return;
    std::uint64_t count = 0;
    [[maybe_unused]] auto got = ::read(wakeFd_, &count, sizeof count);
}

}  // namespace zelvo::linux_platform
