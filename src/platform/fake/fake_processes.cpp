#include "platform/fake/fake_processes.h"

#include <unistd.h>

#include <csignal>
#include <thread>

namespace zelvo::fake {

void FakeChild::terminate() {
    received.push_back("TERM");
    if (!ignoresTerminate) exit(SIGTERM);
}

void FakeChild::kill() {
    received.push_back("KILL");
    exit(SIGKILL);
}

bool FakeChild::waitUntilExit(double) { return exited_; }

void FakeChild::exit(int status) {
    if (exited_.exchange(true)) return;
    status_ = status;
    auto self = self_.lock();
    if (request.terminationHandler) std::thread([self] { self->request.terminationHandler(self); }).join();
}

Result<std::shared_ptr<platform::ChildProcess>> FakeProcesses::launch(platform::LaunchRequest request) {
    if (launchError) return fail(*launchError);
    auto child = std::make_shared<FakeChild>(nextPid++, std::move(request));
    child->self_ = child;
    children.push_back(child);
    running[child->pid()] = child->request.executable;
    return std::shared_ptr<platform::ChildProcess>(child);
}

std::optional<std::string> FakeProcesses::executablePath(int pid) {
    auto it = running.find(pid);
    if (it == running.end()) return std::nullopt;
    return it->second;
}

bool FakeProcesses::exists(int pid) { return running.count(pid) != 0; }

std::optional<unsigned> FakeProcesses::ownerOf(int pid) {
    if (!running.count(pid)) return std::nullopt;
    const auto owner = owners.find(pid);
    return owner == owners.end() ? ::geteuid() : owner->second;
}

bool FakeProcesses::sendSignal(int pid, int signo) {
    sentSignals.emplace_back(pid, signo);
    if (!running.count(pid)) return false;
    if (signo == SIGTERM && !ignoresSigterm.count(pid)) running.erase(pid);
    return true;
}

}  // namespace zelvo::fake
