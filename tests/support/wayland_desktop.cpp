#include "support/wayland_desktop.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <stdexcept>

#include "support/desktop_script.h"
#include "support/wait.h"

namespace zelvo::test {

namespace {

const char* const kForeignVariables[] = {
    "DISPLAY",        "XAUTHORITY",     "SESSION_MANAGER",  "XDG_CONFIG_HOME", "XDG_DATA_HOME",
    "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_SESSION_TYPE", "http_proxy",      "https_proxy",
    "HTTP_PROXY",     "HTTPS_PROXY",    "all_proxy",        "ALL_PROXY"};

void makeDirectory(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0) throw std::runtime_error("cannot create " + path);
    ::chmod(path.c_str(), mode);
}

}  // namespace

WaylandDesktop::WaylandDesktop() {
    // sway's commands run as another user and write below it.
    ::chmod(dir_.path().c_str(), 0711);
    home_ = dir_.file("home");
    makeDirectory(home_, 0700);
    makeDirectory(dir_.file("shared"), 0777);

    Environment env = environment();
    for (const char* name : {"WAYLAND_DISPLAY", "SWAYSOCK", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                             "PULSE_SERVER"})
        env[name] = std::nullopt;
    auto started = startDesktopScript({ZELVO_HEADLESS_WAYLAND}, env, dir_.path());
    script_ = std::move(started.script);
    auto& report = started.report;
    if (report.empty()) fail("it did not start");
    wayland_ = report["WAYLAND_DISPLAY"];
    swaysock_ = report["SWAYSOCK"];
    runtime_ = report["XDG_RUNTIME_DIR"];
    bus_ = report["DBUS_SESSION_BUS_ADDRESS"];
    pulseServer_ = report["PULSE_SERVER"];
    if (wayland_.empty() || swaysock_.empty() || runtime_.empty() || bus_.empty() || pulseServer_.empty())
        fail("its report lacks a piece");
}

WaylandDesktop::~WaylandDesktop() {
    script_->stop(20);
    script_.reset();
}

void WaylandDesktop::fail(const std::string& what) {
    throw std::runtime_error(scriptFailure(*script_, "wayland desktop", what));
}

Environment WaylandDesktop::environment() const {
    Environment env{{"WAYLAND_DISPLAY", wayland_},
                    {"SWAYSOCK", swaysock_},
                    {"XDG_RUNTIME_DIR", runtime_},
                    {"DBUS_SESSION_BUS_ADDRESS", bus_},
                    {"PULSE_SERVER", pulseServer_},
                    {"HOME", home_},
                    {"NO_AT_BRIDGE", "1"}};
    for (const char* name : kForeignVariables) env[name] = std::nullopt;
    return env;
}

void WaylandDesktop::bind(const std::string& key, const std::string& command) {
    const auto bound = run({"swaymsg", "bindsym " + key + " exec '" + command + "'"}, environment());
    if (!bound.ok()) throw std::runtime_error("swaymsg bindsym failed: " + bound.out + bound.err);
}

void WaylandDesktop::screenshot(const std::string& pngPath) {
    const auto taken = run({"grim", pngPath}, environment());
    if (!taken.ok()) throw std::runtime_error("grim failed: " + taken.err);
}

void WaylandDesktop::killCompositor() {
    // WAYLAND_DISPLAY is a path here, or a name in XDG_RUNTIME_DIR.
    const std::string path = wayland_.front() == '/' ? wayland_ : runtime_ + "/" + wayland_;
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) throw std::logic_error("the display's socket path is too long");
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A connected socket's peer credentials are those of the process that listens.
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool known = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    if (fd >= 0) ::close(fd);
    if (!known || peer.pid <= 0) throw std::runtime_error("no compositor serves " + path);
    ::kill(peer.pid, SIGKILL);
    if (!waitUntil([&] { const char state = processState(peer.pid); return state == 0 || state == 'Z'; }, 20))
        throw std::runtime_error("the compositor outlived SIGKILL");
}

}  // namespace zelvo::test
