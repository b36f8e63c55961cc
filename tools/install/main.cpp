// zelvo-install: the steps of the per-user install (scripts/install-user.sh) that a shell
// cannot take safely, on the same code the daemon uses.
//   zelvo-install exchange PATH REPLACEMENT
//       PATH and REPLACEMENT trade places in one step (as an update's bundle does), and
//       what was at PATH is then removed
//   zelvo-install desktop-entry TEMPLATE DEST EXECUTABLE
//       TEMPLATE's desktop entry written to DEST, starting EXECUTABLE (Exec= and TryExec=)
//   zelvo-install login-item ENTRY EXECUTABLE ICON
//       an existing, switched-on login item rewritten to start EXECUTABLE; a missing or
//       switched-off one is left as it is (prints "rewritten" or "left")
//   zelvo-install remove-login-item ENTRY EXECUTABLE
//       the login item removed when it starts EXECUTABLE (prints "removed" or "left")
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "platform/app_bundle/exchange_replacement.h"
#include "platform/posix/xdg_autostart.h"

using namespace zelvo;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: zelvo-install exchange PATH REPLACEMENT\n"
                 "       zelvo-install desktop-entry TEMPLATE DEST EXECUTABLE\n"
                 "       zelvo-install login-item ENTRY EXECUTABLE ICON\n"
                 "       zelvo-install remove-login-item ENTRY EXECUTABLE\n");
    return 2;
}

int failed(const std::string& message) {
    std::fprintf(stderr, "zelvo-install: %s\n", message.c_str());
    return 1;
}

int exchange(const std::string& path, const std::string& replacement) {
    linux_platform::ExchangeReplacement replacing;
    if (auto done = replacing.replaceItem(path, replacement); !done)
        return failed("could not replace " + path + " with " + replacement + ": " + done.error());
    return 0;
}

// The template's lines as they stand, but its Exec= and TryExec= in the main group, which
// name the executable by its whole path: the desktop session's PATH need not hold ~/.local/bin.
int desktopEntry(const std::string& templatePath, const std::string& dest, const std::string& executable) {
    std::ifstream in(templatePath);
    if (!in) return failed("could not read " + templatePath + ": " + std::strerror(errno));
    // Quoted only where it must be: some readers of Exec= (GLib's executable name) keep the quotes.
    const bool plain = executable.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._+-") ==
                       std::string::npos;
    const std::string exec = plain ? executable : linux_platform::desktopExecArgument(executable);
    // TryExec= is a plain string value: only its backslashes and line ends are escaped.
    std::string tryExec;
    for (char c : executable) tryExec += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : std::string(1, c);
    std::ostringstream out;
    std::string line;
    bool inMainGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') inMainGroup = line == "[Desktop Entry]";
        if (inMainGroup && line.rfind("TryExec=", 0) == 0) continue;
        if (inMainGroup && line.rfind("Exec=", 0) == 0) {
            out << "TryExec=" << tryExec << "\nExec=" << exec << "\n";
            continue;
        }
        out << line << "\n";
    }
    if (!makeParentDirectories(dest, 0755)) return failed("could not create the folder of " + dest + ": " + std::strerror(errno));
    if (!writeFileAtomically(dest, out.str())) return failed("could not write " + dest + ": " + std::strerror(errno));
    return 0;
}

int loginItem(const std::string& entry, const std::string& executable, const std::string& icon) {
    linux_platform::XdgAutostart item(entry, executable, icon);
    // A user who switched it off, in Settings (no entry) or in the desktop's own tool, keeps it off.
    if (!item.switchedOn()) {
        std::puts("left");
        return 0;
    }
    if (auto written = item.registerItem(); !written) return failed(written.error());
    std::puts("rewritten");
    return 0;
}

int removeLoginItem(const std::string& entry, const std::string& executable) {
    linux_platform::XdgAutostart item(entry, executable, "");
    const auto program = item.program();
    if (!program || *program != executable) {
        std::puts("left");
        return 0;
    }
    if (auto removed = item.unregisterItem(); !removed) return failed(removed.error());
    std::puts("removed");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "exchange") return exchange(args[1], args[2]);
    if (args.size() == 4 && args[0] == "desktop-entry") return desktopEntry(args[1], args[2], args[3]);
    if (args.size() == 4 && args[0] == "login-item") return loginItem(args[1], args[2], args[3]);
    if (args.size() == 3 && args[0] == "remove-login-item") return removeLoginItem(args[1], args[2]);
    return usage();
}
