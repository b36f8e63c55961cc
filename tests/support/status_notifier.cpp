#include "support/status_notifier.h"

#include <regex>

namespace zelvo::test {

namespace {

RunResult call(const Environment& session, const std::string& dest, const std::string& path,
               const std::string& method, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"gdbus", "call", "--session", "--dest", dest, "--object-path", path,
                                  "--method", method, "--"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run(argv, session);
}

// The value of a property as gdbus prints it, e.g. "<objectpath '/MenuBar'>".
std::string property(const Environment& session, const std::string& dest, const std::string& path,
                     const std::string& interface, const std::string& name) {
    const auto got = call(session, dest, path, "org.freedesktop.DBus.Properties.Get", {"'" + interface + "'", "'" + name + "'"});
    return got.ok() ? got.out : "";
}

// The quoted strings of gdbus's output: 'text' or "text" (when the text holds a quote).
std::vector<std::string> quotedStrings(const std::string& text) {
    static const std::regex quoted(R"re('((?:[^'\\]|\\.)*)'|"((?:[^"\\]|\\.)*)")re");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), quoted); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
    return found;
}

// One layout node "(ID, {PROPERTIES}, [<CHILD>, ...])" from `at`, which is left past it.
ExportedRow parseNode(const std::string& text, std::size_t& at) {
    ExportedRow row;
    at = text.find('(', at) + 1;
    row.id = std::stoi(text.substr(at));
    const std::size_t open = text.find('{', at);
    std::size_t close = open;
    for (int depth = 0; close < text.size(); ++close) {
        if (text[close] == '{') ++depth;
        if (text[close] == '}' && --depth == 0) break;
    }
    const std::string properties = text.substr(open, close - open);
    static const std::regex label(R"re('label': <(?:'((?:[^'\\]|\\.)*)'|"((?:[^"\\]|\\.)*)")>)re");
    static const std::regex separator(R"re('type': <'separator'>)re");
    std::smatch m;
    if (std::regex_search(properties, m, label)) row.label = m[1].matched ? m[1].str() : m[2].str();
    if (std::regex_search(properties, separator)) row.label.assign(1, '-');  // not = "-": GCC 12 warns of a false overlap there
    at = text.find('[', close) + 1;
    while (true) {
        while (at < text.size() && (text[at] == ' ' || text[at] == ',')) ++at;
        if (at >= text.size() || text[at] == ']') break;
        at = text.find('<', at) + 1;
        row.children.push_back(parseNode(text, at));
        at = text.find('>', at) + 1;
    }
    ++at;
    at = text.find(')', at) + 1;
    return row;
}

}  // namespace

std::optional<TrayItem> registeredItem(const Environment& session, pid_t owner) {
    const std::string items = property(session, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                       "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
    for (const std::string& entry : quotedStrings(items)) {
        const auto slash = entry.find('/');
        TrayItem item{entry.substr(0, slash), slash == std::string::npos ? "/StatusNotifierItem" : entry.substr(slash)};
        const auto pid = call(session, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.GetConnectionUnixProcessID", {"'" + item.service + "'"});
        static const std::regex number(R"re(\(uint32 (\d+),\))re");
        std::smatch m;
        if (pid.ok() && std::regex_search(pid.out, m, number) && std::stoi(m[1]) == owner) return item;
    }
    return std::nullopt;
}

std::vector<ExportedRow> exportedMenu(const Environment& session, const TrayItem& item) {
    const auto menuPath = quotedStrings(property(session, item.service, item.path, "org.kde.StatusNotifierItem", "Menu"));
    if (menuPath.empty()) return {};
    const auto layout = call(session, item.service, menuPath.front(), "com.canonical.dbusmenu.GetLayout",
                             {"0", "-1", "@as []"});
    if (!layout.ok()) return {};
    // "(uint32 REVISION, (0, {...}, [...]),)"
    std::size_t at = layout.out.find('(', 1);
    if (at == std::string::npos) return {};
    return parseNode(layout.out, at).children;
}

const ExportedRow* findExportedRow(const std::vector<ExportedRow>& rows, const std::string& label) {
    for (const auto& row : rows) {
        if (row.label == label) return &row;
        if (const auto* inner = findExportedRow(row.children, label)) return inner;
    }
    return nullptr;
}

bool clickRow(const Environment& session, const TrayItem& item, int id) {
    const auto menuPath = quotedStrings(property(session, item.service, item.path, "org.kde.StatusNotifierItem", "Menu"));
    if (menuPath.empty()) return false;
    return call(session, item.service, menuPath.front(), "com.canonical.dbusmenu.Event",
                {std::to_string(id), "'clicked'", "<0>", "0"})
        .ok();
}

}  // namespace zelvo::test
