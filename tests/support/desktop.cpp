#include "support/desktop.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/desktop_script.h"
#include "support/wait.h"

namespace zelvo::test {

namespace {

// Only for a script that hangs.
constexpr double kStartSeconds = 150;

// Variables of the caller's own session that would lead a child out of this desktop
// (a proxy would even take requests to 127.0.0.1 elsewhere).
const char* const kForeignVariables[] = {
    "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER", "XAUTHORITY",  "XDG_CONFIG_HOME",
    "XDG_DATA_HOME",   "XDG_CACHE_HOME",           "XDG_STATE_HOME",  "XDG_SESSION_TYPE", "http_proxy",
    "https_proxy",     "HTTP_PROXY",               "HTTPS_PROXY",     "all_proxy",   "ALL_PROXY"};

void makePrivateDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0) throw std::runtime_error("cannot create " + path);
    ::chmod(path.c_str(), 0700);
}

// A child of the process by its command name, or -1.
pid_t childNamed(pid_t parent, const std::string& name) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return -1;
    pid_t found = -1;
    while (dirent* entry = ::readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        // "PID (NAME) STATE PPID ...", where the name may itself hold blanks or parentheses.
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        if (stat.substr(open + 1, close - open - 1) == name && std::atoi(stat.c_str() + close + 4) == parent) {
            found = pid;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

}  // namespace

HeadlessDesktop::HeadlessDesktop(DesktopOptions options) : options_(options) {
    home_ = dir_.file("home");
    runtime_ = dir_.file("runtime");
    makePrivateDirectory(home_);
    makePrivateDirectory(runtime_);

    std::vector<std::string> argv{ZELVO_HEADLESS_DESKTOP};
    if (!options_.windowManager) argv.push_back("--no-window-manager");
    if (!options_.trayHost) argv.push_back("--no-tray");
    if (!options_.soundServer) argv.push_back("--no-sound-server");
    Environment env = environment();
    env["DISPLAY"] = std::nullopt;
    env["PULSE_SERVER"] = std::nullopt;
    auto started = startDesktopScript(std::move(argv), env, dir_.path());
    script_ = std::move(started.script);
    auto& report = started.report;
    if (report.empty()) fail("it did not start");
    display_ = report["DISPLAY"];
    pulseServer_ = options_.soundServer ? report["PULSE_SERVER"] : "unix:" + runtime_ + "/no-sound-server";
    if (display_.empty() || pulseServer_.empty()) fail("its report lacks the display or the sound server");
}

HeadlessDesktop::~HeadlessDesktop() {
    // The script stops what it started; the group's kill afterwards takes any leftover.
    script_->stop(20);
    script_.reset();
}

void HeadlessDesktop::fail(const std::string& what) {
    throw std::runtime_error(scriptFailure(*script_, "headless desktop", what));
}

Environment HeadlessDesktop::environment() const {
    Environment env{{"DISPLAY", display_},
                    {"HOME", home_},
                    {"XDG_RUNTIME_DIR", runtime_},
                    {"PULSE_SERVER", pulseServer_},
                    {"NO_AT_BRIDGE", "1"}};
    for (const char* name : kForeignVariables) env[name] = std::nullopt;
    return env;
}

std::string HeadlessDesktop::makeSpeech(const std::string& text) {
    return makeSpeechFile(text, dir_.file("speech-" + std::to_string(++speechFiles_)));
}

void HeadlessDesktop::playIntoMicrophone(const std::string& wavPath) {
    if (!options_.soundServer) throw std::logic_error("this desktop has no sound server");
    playIntoVirtualMicrophone(wavPath, environment());
}

pid_t HeadlessDesktop::soundServerPid() const {
    const std::string prefix = "unix:";
    if (!options_.soundServer || pulseServer_.rfind(prefix, 0) != 0) return -1;
    const std::string path = pulseServer_.substr(prefix.size());
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A connected socket's peer credentials are those of the process that listens.
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool known = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    ::close(fd);
    return known ? peer.pid : -1;
}

void HeadlessDesktop::killSoundServer() { tellScript(SIGUSR1, "sound-server=stopped"); }

void HeadlessDesktop::restartSoundServer() { tellScript(SIGUSR2, "sound-server=ready"); }

void HeadlessDesktop::tellScript(int signo, const std::string& reportLine) {
    if (!options_.soundServer) throw std::logic_error("this desktop has no sound server");
    const auto seen = [&] {
        std::istringstream lines(script_->standardOutput());
        int count = 0;
        for (std::string line; std::getline(lines, line);) count += line == reportLine;
        return count;
    };
    const int before = seen();
    script_->signal(signo);
    if (!waitUntil([&] { return seen() > before || !script_->running(); }, kStartSeconds) || !script_->running())
        fail("it did not report " + reportLine);
}

void HeadlessDesktop::screenshot(const std::string& pngPath) {
    const auto taken = run({"import", "-window", "root", pngPath}, environment());
    if (!taken.ok()) throw std::runtime_error("import failed: " + taken.err);
}

void HeadlessDesktop::killX() {
    const pid_t x = childNamed(script_->pid(), "Xvfb");
    if (x <= 0) throw std::logic_error("this desktop runs no X server of its own");
    ::kill(x, SIGKILL);
    if (!waitUntil([&] { const char state = processState(x); return state == 0 || state == 'Z'; }, 20))
        throw std::runtime_error("Xvfb outlived SIGKILL");
}

}  // namespace zelvo::test
