#include "support/wayland_desktop.h"

#include <sys/stat.h>

#include <map>
#include <sstream>
#include <stdexcept>

#include "support/wait.h"

namespace zelvo::test {

namespace {

// The script waits up to 20 s for each piece; this is only for a script that hangs.
constexpr double kStartSeconds = 150;

const char* const kForeignVariables[] = {
    "DISPLAY",        "XAUTHORITY",     "SESSION_MANAGER",  "XDG_CONFIG_HOME", "XDG_DATA_HOME",
    "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_SESSION_TYPE", "http_proxy",      "https_proxy",
    "HTTP_PROXY",     "HTTPS_PROXY",    "all_proxy",        "ALL_PROXY"};

std::map<std::string, std::string> readReport(const std::string& text) {
    std::map<std::string, std::string> report;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line == "ready" && !lines.eof()) return report;
        const auto eq = line.find('=');
        if (eq != std::string::npos) report[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return {};
}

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
    script_ = std::make_unique<Process>(std::vector<std::string>{ZELVO_HEADLESS_WAYLAND},
                                        SpawnOptions{env, dir_.file("desktop.out"), dir_.file("desktop.err")});

    std::map<std::string, std::string> report;
    if (!waitUntil([&] { return !(report = readReport(script_->standardOutput())).empty() || !script_->running(); },
                   kStartSeconds) ||
        report.empty())
        fail("it did not start");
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
    script_->stop(20);
    std::string detail = script_->standardError();
    if (detail.size() > 2000) detail = "..." + detail.substr(detail.size() - 2000);
    throw std::runtime_error("wayland desktop: " + what + (detail.empty() ? "" : "; its errors:\n" + detail));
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

}  // namespace zelvo::test
