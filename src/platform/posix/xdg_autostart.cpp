#include "platform/posix/xdg_autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "core/files.h"
#include "core/home.h"
#include "core/runtime_paths.h"

namespace zelvo::linux_platform {

namespace {

std::string describe(const std::string& what, const std::string& path, int code) {
    return what + " " + path + ": " + std::strerror(code) + " (errno " + std::to_string(code) + ")";
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// A value of the desktop file's string type: backslash, and line ends, escaped.
std::string escapeValue(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// The string-level escapes of a value undone: \s, \n, \t, \r and \\.
std::string unescapeValue(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        out += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    }
    return out;
}

// Whether two paths name the same file: the same text, or the same file once links are
// resolved.
bool samePath(const std::string& a, const std::string& b) {
    if (a == b) return true;
    char* ra = ::realpath(a.c_str(), nullptr);
    char* rb = ::realpath(b.c_str(), nullptr);
    const bool same = ra && rb && std::strcmp(ra, rb) == 0;
    std::free(ra);
    std::free(rb);
    return same;
}

}  // namespace

std::optional<std::string> desktopExecProgram(const std::string& execValue) {
    const std::string line = unescapeValue(execValue);
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos) return std::nullopt;
    std::string program;
    if (line[i] == '"') {
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) ++i;
            program += line[i];
        }
        if (i == line.size()) return std::nullopt;  // no closing quote
    } else {
        for (; i < line.size() && line[i] != ' ' && line[i] != '\t'; ++i) program += line[i];
    }
    // Field codes double a literal percent sign.
    for (std::size_t p = 0; (p = program.find("%%", p)) != std::string::npos; ++p) program.erase(p, 1);
    return program;
}

std::string desktopExecArgument(const std::string& argument) {
    // Inside double quotes, ", `, $ and \ take a backslash; % is doubled as field codes
    // use it. The string-level escape of the value (backslashes doubled) comes on top.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return escapeValue(quoted);
}

XdgAutostart::XdgAutostart(std::string entryPath, std::string executable, std::string icon)
    : entryPath_(std::move(entryPath)), executable_(std::move(executable)), icon_(std::move(icon)) {}

std::string XdgAutostart::defaultEntryPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string base = config && *config == '/' ? config : homeDirectory() + "/.config";
    return base + "/autostart/zelvo.desktop";
}

Outcome XdgAutostart::registerItem() {
    if (!makeParentDirectories(entryPath_, 0700)) return fail(describe("could not create the folder of", entryPath_, errno));
    const std::string entry = "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Zelvo\n"
                              "Comment=Push-to-talk dictation\n"
                              "Exec=" + desktopExecArgument(executable_) + "\n"
                              // The desktop skips the entry once the program is gone (the
                              // package removed, the bundle deleted), rather than failing at login.
                              "TryExec=" + escapeValue(executable_) + "\n"
                              "Icon=" + escapeValue(icon_) + "\n"
                              "Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n";
    if (!writeFileAtomically(entryPath_, entry)) return fail(describe("could not write", entryPath_, errno));
    return {};
}

Outcome XdgAutostart::unregisterItem() {
    if (::unlink(entryPath_.c_str()) != 0) return fail(describe("could not remove", entryPath_, errno));
    return {};
}

XdgAutostart::Entry XdgAutostart::readEntry() const {
    Entry entry;
    std::ifstream in(entryPath_);
    if (!in) return entry;
    entry.exists = true;
    std::string line;
    bool inMainGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        auto trim = [](std::string s) {
            s.erase(0, s.find_first_not_of(" \t"));
            s.erase(s.find_last_not_of(" \t") + 1);
            return s;
        };
        const std::string key = trim(line.substr(0, equals)), raw = trim(line.substr(equals + 1)), value = lower(raw);
        if (key == "Exec") entry.program = desktopExecProgram(raw);
        // The desktop's own ways of switching an entry off.
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            entry.switchedOff = true;
    }
    return entry;
}

platform::LoginItemStatus XdgAutostart::status() {
    const Entry entry = readEntry();
    // An entry of a copy elsewhere (the user moved the bundle) is not this copy's.
    const bool startsThisCopy = entry.program && samePath(*entry.program, executable_);
    return entry.exists && !entry.switchedOff && startsThisCopy ? platform::LoginItemStatus::enabled
                                                                : platform::LoginItemStatus::notRegistered;
}

bool XdgAutostart::switchedOn() const {
    const Entry entry = readEntry();
    return entry.exists && !entry.switchedOff;
}

std::optional<std::string> XdgAutostart::program() const { return readEntry().program; }

}  // namespace zelvo::linux_platform
