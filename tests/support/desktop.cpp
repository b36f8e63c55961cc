#include "support/desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/wait.h"
#include "support/x11_probe.h"

namespace zelvo::test {

namespace {

constexpr double kReadySeconds = 20;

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

// Reads the display number Xvfb writes (with a line feed) once it accepts clients.
std::string readDisplayNumber(int fd, Process& xvfb) {
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kReadySeconds);
    while (std::chrono::steady_clock::now() < deadline && xvfb.running()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char c = 0;
        if (::read(fd, &c, 1) != 1) break;
        if (c == '\n') return number;
        number.push_back(c);
    }
    return {};
}

}  // namespace

HeadlessDesktop::HeadlessDesktop(DesktopOptions options) : options_(options) {
    home_ = dir_.file("home");
    runtime_ = dir_.file("runtime");
    makePrivateDirectory(home_);
    makePrivateDirectory(runtime_);
    makePrivateDirectory(dir_.file("logs"));
    pulseSocket_ = runtime_ + "/" + (options_.soundServer ? "pulse-native" : "no-sound-server");
    startX();
    if (options_.windowManager) startWindowManager();
    if (options_.trayHost) startTrayHost();
    if (options_.soundServer) startSoundServer();
    // Xlib ends the whole test process when its server dies, so hold no connection
    // longer than the start needs (-noreset keeps the server from resetting then).
    probe_.reset();
}

HeadlessDesktop::~HeadlessDesktop() {
    while (!children_.empty()) {
        children_.back()->stop();
        children_.pop_back();
    }
}

Environment HeadlessDesktop::environment() const {
    Environment env{{"DISPLAY", display_},
                    {"HOME", home_},
                    {"XDG_RUNTIME_DIR", runtime_},
                    {"PULSE_SERVER", "unix:" + pulseSocket_},
                    {"NO_AT_BRIDGE", "1"}};
    for (const char* name : kForeignVariables) env[name] = std::nullopt;
    return env;
}

Process& HeadlessDesktop::launch(const std::string& name, std::vector<std::string> argv, const Environment& env,
                                 std::vector<int> passFds) {
    const std::string logs = dir_.file("logs/") + name;
    children_.push_back(
        std::make_unique<Process>(std::move(argv), SpawnOptions{env, logs + ".out", logs + ".err", std::move(passFds)}));
    return *children_.back();
}

void HeadlessDesktop::fail(const std::string& what, const std::string& name) const {
    std::string detail = readFile(dir_.file("logs/") + name + ".err");
    if (detail.size() > 2000) detail = "..." + detail.substr(detail.size() - 2000);
    throw std::runtime_error("headless desktop: " + what + (detail.empty() ? "" : "; its errors:\n" + detail));
}

void HeadlessDesktop::startX() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    Environment env = environment();
    env.erase("DISPLAY");
    auto& xvfb = launch("xvfb",
                        {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
                        env, {fds[1]});
    ::close(fds[1]);
    const std::string number = readDisplayNumber(fds[0], xvfb);
    ::close(fds[0]);
    if (number.empty()) fail("Xvfb did not report a display", "xvfb");
    display_ = ":" + number;
    probe_ = std::make_unique<XProbe>(display_);
}

void HeadlessDesktop::startWindowManager() {
    auto& openbox = launch("openbox", {"openbox", "--sm-disable"}, environment());
    if (!waitUntil([&] { return probe_->windowManagerRunning() || !openbox.running(); }, kReadySeconds) ||
        !openbox.running())
        fail("openbox did not start", "openbox");
    if (!waitUntil([&] { return probe_->windowGetsManaged(); }, kReadySeconds)) fail("openbox manages no window", "openbox");
}

void HeadlessDesktop::startTrayHost() {
    auto& trayer = launch("trayer",
                          {"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                           "--heighttype", "pixel", "--height", "32", "--transparent", "false", "--SetDockType",
                           "true"},
                          environment());
    if (!waitUntil([&] { return probe_->selectionHasOwner("_NET_SYSTEM_TRAY_S0") || !trayer.running(); },
                   kReadySeconds) ||
        !trayer.running())
        fail("trayer did not take the system tray selection", "trayer");
}

void HeadlessDesktop::startSoundServer() {
    const std::string serverRuntime = dir_.file("pulse");
    makePrivateDirectory(serverRuntime);
    Environment serverEnv = environment();
    serverEnv["XDG_RUNTIME_DIR"] = serverRuntime;
    serverEnv["DISPLAY"] = std::nullopt;
    serverEnv["PULSE_SERVER"] = std::nullopt;
    // -n: none of the system's default modules (no hardware, no D-Bus, no X11 bell).
    auto& pulse = launch("pulseaudio",
                         {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                          "--realtime=no", "--high-priority=no", "--log-target=stderr",
                          "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + pulseSocket_,
                          "-L", "module-null-sink sink_name=vmic",
                          "-L", "module-null-sink sink_name=speakers"},
                         serverEnv);
    const Environment env = environment();
    if (!waitUntil([&] { return !pulse.running() || run({"pactl", "info"}, env, 5).ok(); }, kReadySeconds) ||
        !pulse.running())
        fail("PulseAudio did not answer", "pulseaudio");
    if (!run({"pactl", "set-default-sink", "speakers"}, env).ok() ||
        !run({"pactl", "set-default-source", "vmic.monitor"}, env).ok())
        fail("cannot set the default devices", "pulseaudio");
    // An idle null sink hands a new capture stream its first samples only after a second
    // or two; a stream of silence keeps it running.
    auto& keepAlive = launch("keep-alive",
                             {"pacat", "--playback", "--device=vmic", "--latency-msec=10", "--format=s16le",
                              "--rate=16000", "--channels=1", "/dev/zero"},
                             env);
    if (!waitUntil([&] { return !keepAlive.running() || !run({"pactl", "list", "short", "sink-inputs"}, env).out.empty(); },
                   kReadySeconds) ||
        !keepAlive.running())
        fail("the silence stream into vmic did not start", "keep-alive");
}

std::string HeadlessDesktop::makeSpeech(const std::string& text) {
    const std::string base = dir_.file("speech-" + std::to_string(++speechFiles_));
    const auto voiced = run({"espeak-ng", "-w", base + "-voice.wav", text});
    if (!voiced.ok()) throw std::runtime_error("espeak-ng failed: " + voiced.err);
    const auto converted =
        run({"sox", base + "-voice.wav", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", base + ".wav"});
    if (!converted.ok()) throw std::runtime_error("sox failed: " + converted.err);
    return base + ".wav";
}

void HeadlessDesktop::playIntoMicrophone(const std::string& wavPath) {
    if (!options_.soundServer) throw std::logic_error("this desktop has no sound server");
    const auto played = run({"paplay", "--device=vmic", wavPath}, environment(), 120);
    if (!played.ok()) throw std::runtime_error("paplay failed: " + played.err);
}

void HeadlessDesktop::screenshot(const std::string& pngPath) {
    const auto taken = run({"import", "-window", "root", pngPath}, environment());
    if (!taken.ok()) throw std::runtime_error("import failed: " + taken.err);
}

}  // namespace zelvo::test
