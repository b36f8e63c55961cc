#include "support/full_desktop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

#include "support/desktop_script.h"
#include "support/wait.h"

namespace zelvo::test {

namespace {

const char* const kForeignVariables[] = {
    "SWAYSOCK",       "SESSION_MANAGER", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
    "XDG_STATE_HOME", "NO_AT_BRIDGE",    "GDK_BACKEND",     "QT_QPA_PLATFORM", "http_proxy",
    "https_proxy",    "HTTP_PROXY",      "HTTPS_PROXY",     "all_proxy",       "ALL_PROXY"};
const char* const kReported[] = {"WAYLAND_DISPLAY",          "DISPLAY",             "XAUTHORITY",  "XDG_RUNTIME_DIR",
                                 "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP", "PULSE_SERVER", "KEYBOARD"};

void writeAll(int fd, const std::string& text, const std::string& to) {
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t wrote = ::write(fd, text.data() + at, text.size() - at);
        if (wrote <= 0) throw std::runtime_error("cannot write to " + to);
        at += static_cast<std::size_t>(wrote);
    }
}

bool accessibility(const std::vector<std::string>& arguments, const Environment& env, double timeoutSeconds) {
    std::vector<std::string> argv{"/usr/bin/python3", ZELVO_ACCESSIBILITY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(std::to_string(timeoutSeconds));
    const auto ran = run(argv, env, timeoutSeconds + 30);
    if (ran.status && ran.status->exitedWith(1)) return false;
    if (!ran.ok()) throw std::runtime_error("accessibility.py failed: " + ran.err);
    return true;
}

}  // namespace

FullDesktop::FullDesktop(Kind kind) : kind_(kind) {
    home_ = dir_.file("home");
    if (::mkdir(home_.c_str(), 0700) != 0) throw std::runtime_error("cannot create " + home_);

    Environment env = environment();
    for (const char* name : kReported) env[name] = std::nullopt;
    std::vector<std::string> argv{ZELVO_HEADLESS_GNOME};
    if (kind == Kind::GnomeShell) argv.push_back("--gnome-shell");
    if (kind == Kind::Kde) argv = {ZELVO_HEADLESS_KDE, "--kwin-copy", ZELVO_KWIN_COPY};
    auto started = startDesktopScript(argv, env, dir_.path());
    script_ = std::move(started.script);
    auto& report = started.report;
    if (report.empty()) fail("it did not start");
    wayland_ = report["WAYLAND_DISPLAY"];
    display_ = report["DISPLAY"];
    xauthority_ = report["XAUTHORITY"];
    runtime_ = report["XDG_RUNTIME_DIR"];
    bus_ = report["DBUS_SESSION_BUS_ADDRESS"];
    currentDesktop_ = report["XDG_CURRENT_DESKTOP"];
    pulseServer_ = report["PULSE_SERVER"];
    keyboard_ = report["KEYBOARD"];
    if (wayland_.empty() || display_.empty() || runtime_.empty() || bus_.empty() || currentDesktop_.empty() ||
        pulseServer_.empty() || keyboard_.empty() || (gnome() && xauthority_.empty()))
        fail("its report lacks a piece");
    if (report.count("NAMESPACE_PID")) fail("it made namespaces of its own, which this test cannot reach");
}

FullDesktop::~FullDesktop() {
    script_->stop(20);
    script_.reset();
}

void FullDesktop::fail(const std::string& what) {
    throw std::runtime_error(scriptFailure(*script_, gnome() ? "GNOME desktop" : "KDE desktop", what));
}

Environment FullDesktop::environment() const {
    Environment env{{"WAYLAND_DISPLAY", wayland_},
                    {"DISPLAY", display_},
                    {"XDG_RUNTIME_DIR", runtime_},
                    {"DBUS_SESSION_BUS_ADDRESS", bus_},
                    {"XDG_CURRENT_DESKTOP", currentDesktop_},
                    {"XDG_SESSION_TYPE", "wayland"},
                    {"PULSE_SERVER", pulseServer_},
                    {"HOME", home_}};
    if (xauthority_.empty())
        env["XAUTHORITY"] = std::nullopt;
    else
        env["XAUTHORITY"] = xauthority_;
    for (const char* name : kForeignVariables) env[name] = std::nullopt;
    return env;
}

void FullDesktop::type(const std::string& command) const {
    // The keyboard notes each command it has typed in its log beside the FIFO.
    const auto typed = [&] {
        std::size_t count = 0;
        for (const auto& line : lines(readFile(keyboard_ + ".log"))) count += line.rfind("done ", 0) == 0;
        return count;
    };
    const std::size_t before = typed();
    // It holds its FIFO open for reading and writing: with no reader it has ended.
    const int fd = ::open(keyboard_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open the desktop's keyboard " + keyboard_);
    try {
        writeAll(fd, command + "\n", keyboard_);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    if (!waitUntil([&] { return typed() > before; }, 60))
        throw std::runtime_error("the desktop's keyboard did not type " + command);
}

bool FullDesktop::waitForFocus(const std::string& application, double timeoutSeconds) const {
    return accessibility({"focused", application}, environment(), timeoutSeconds);
}

bool FullDesktop::waitForText(const std::string& application, const std::string& text, double timeoutSeconds) const {
    return accessibility({"holds", application, text}, environment(), timeoutSeconds);
}

bool FullDesktop::allowRemoteDesktop(double timeoutSeconds) const {
    return accessibility({"allow-remote-desktop"}, environment(), timeoutSeconds);
}

bool FullDesktop::declineRemoteDesktop(double timeoutSeconds) const {
    return accessibility({"decline-remote-desktop"}, environment(), timeoutSeconds);
}

bool FullDesktop::press(const std::string& button, double timeoutSeconds) const {
    return accessibility({"press", button}, environment(), timeoutSeconds);
}

bool FullDesktop::waitForNoButton(const std::string& button, double timeoutSeconds) const {
    return accessibility({"absent", button}, environment(), timeoutSeconds);
}

std::unique_ptr<Process> FullDesktop::focusedEntry(double timeoutSeconds) const {
    Environment env = environment();
    env["GDK_BACKEND"] = "wayland";
    auto entry = std::make_unique<Process>(std::vector<std::string>{"zenity", "--entry", "--title=zelvo-entry"},
                                           SpawnOptions{env});
    if (!waitForFocus("zenity", timeoutSeconds)) {
        ADD_FAILURE() << "the entry never had the focus: " << entry->standardError();
        return nullptr;
    }
    return entry;
}

std::string FullDesktop::takenEntry(Process& entry, double timeoutSeconds) {
    const auto status = entry.waitExit(timeoutSeconds);
    if (!status || !status->exitedWith(0)) {
        ADD_FAILURE() << "zenity did not take the entry: " << entry.standardError();
        return "";
    }
    return entry.standardOutput();
}

void FullDesktop::killPortal() { signalScript(SIGUSR1, "portal=stopped"); }

void FullDesktop::restartPortal() { signalScript(SIGUSR2, "portal=ready"); }

void FullDesktop::signalScript(int signo, const std::string& answer) {
    script_->signal(signo);
    ++answers_;
    const auto answered = [&] {
        std::size_t count = 0;
        for (const auto& line : lines(script_->standardOutput())) count += line.rfind("portal=", 0) == 0;
        return count >= answers_;
    };
    if (!waitUntil(answered, 60) || lines(script_->standardOutput()).back() != answer)
        fail("it did not answer " + answer);
}

PortalKeyboard::PortalKeyboard(const FullDesktop& desktop) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    input_ = fds[1];
    client_ = std::make_unique<Process>(
        std::vector<std::string>{"sh", "-c", "exec /usr/bin/python3 \"$0\" portal <&3", ZELVO_DESKTOP_KEYBOARD},
        SpawnOptions{desktop.environment(), "", "", {fds[0]}});
    ::close(fds[0]);
}

PortalKeyboard::~PortalKeyboard() {
    ::close(input_);
    // Its end of input closes the session.
    if (!client_->waitExit(10)) client_->stop();
}

bool PortalKeyboard::waitStarted(double timeoutSeconds) {
    return waitUntil([&] { return output().find("ready\n") != std::string::npos || !client_->running(); },
                     timeoutSeconds) &&
           client_->running();
}

void PortalKeyboard::type(const std::string& command) {
    writeAll(input_, command + "\n", "the portal keyboard");
    ++sent_;
}

bool PortalKeyboard::waitSent(double timeoutSeconds) {
    return waitUntil(
        [&] {
            std::size_t done = 0;
            for (const auto& line : lines(output())) done += line.rfind("done ", 0) == 0;
            return done >= sent_;
        },
        timeoutSeconds);
}

std::string PortalKeyboard::output() const { return client_->standardOutput() + client_->standardError(); }

}  // namespace zelvo::test
