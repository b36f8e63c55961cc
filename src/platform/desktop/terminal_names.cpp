/*
 * Decides by lookup in a fixed set, ignoring case, first with the whole name and then with what
 * follows its last dot. The whole name has to be tried as well, because org.gnome.console is an
 * entry while "console" is not.
 */
#include "platform/desktop/terminal_names.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace zelvo::linux_platform {

namespace {

// Entries must be lower-case: names are lowered before the lookup, so an entry with a capital
// would never match.
const std::set<std::string> kTerminals = {
    "alacritty",     "aterm",       "blackbox",     "contour",        "cool-retro-term", "deepin-terminal",
    "eterm",         "extraterm",   "foot",         "footclient",     "ghostty",         "gnome-terminal",
    "gnome-terminal-server",        "guake",        "hyper",          "kgx",             "kitty",
    "konsole",       "kterm",       "lxterm",       "lxterminal",     "mate-terminal",   "mlterm",
    "org.gnome.console",            "ptyxis",       "qterminal",      "roxterm",         "rxvt",
    "rxvt-unicode",  "sakura",      "st",           "st-256color",    "stterm",          "stterm-256color",
    "tabby",         "terminal",    "terminator",   "terminology",    "termite",         "tilda",
    "tilix",         "urxvt",       "urxvtc",       "uxterm",         "warp",            "wezterm",
    "xfce4-terminal", "xterm",      "yakuake",      "zutty"};

std::string lower(std::string s) {
    // The unsigned char parameter matters, since tolower is undefined for negative values other
    // than EOF, which bytes above 7f can become as plain char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

bool isTerminalName(const std::string& name) {
    const std::string s = lower(name);
    if (kTerminals.count(s)) return true;
    // Reverse-domain names: org.wezfurlong.wezterm, com.gexperts.Tilix, org.gnome.Terminal.
    const auto dot = s.rfind('.');
    // A name ending in a dot leaves an empty part, which matches no entry.
    return dot != std::string::npos && kTerminals.count(s.substr(dot + 1));
}

}  // namespace zelvo::linux_platform
