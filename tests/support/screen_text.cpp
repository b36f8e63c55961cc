#include "support/screen_text.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>
#include <set>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.h"

namespace zelvo::test {

namespace {

// Small grey text is read far better enlarged and in grey levels stretched to black.
constexpr int kWordScale = 4, kLineScale = 3;

std::string crop(XInput::Rect area) {
    return std::to_string(area.width) + "x" + std::to_string(area.height) + "+" + std::to_string(area.x) + "+" +
           std::to_string(area.y);
}

std::string enlargedShot(const Environment& desktop, XInput::Rect area, int scale, const TempDir& dir) {
    const std::string shot = dir.file("area.png"), enlarged = dir.file("enlarged.png");
    saveScreenArea(desktop, area, shot);
    const auto converted = run({"convert", shot, "-colorspace", "Gray", "-scale", std::to_string(scale * 100) + "%",
                                "-level", "0%,80%", enlarged});
    if (!converted.ok()) throw std::runtime_error("convert failed: " + converted.err);
    return enlarged;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n\f") - first + 1);
}

}  // namespace

void saveScreenArea(const Environment& desktop, XInput::Rect area, const std::string& pngPath) {
    const auto taken = run({"import", "-window", "root", "-crop", crop(area), "+repage", pngPath}, desktop);
    if (!taken.ok()) throw std::runtime_error("import failed: " + taken.err);
}

namespace {

std::vector<std::string> shownWindowIds(const Environment& desktop, const std::string& title) {
    const auto found = run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, desktop, 10);
    if (!found.ok()) return {};
    std::istringstream listed(found.out);
    std::vector<std::string> ids;
    for (std::string id; listed >> id;) ids.push_back(id);
    return ids;
}

std::optional<ShownWindow> shownWindowWithId(const Environment& desktop, const std::string& id) {
    ShownWindow window;
    window.id = id;
    // xdotool's own geometry is off by the frame on some window managers; xwininfo's
    // absolute corner is not.
    const auto geometry = run({"xwininfo", "-id", window.id}, desktop, 10);
    if (!geometry.ok()) return std::nullopt;
    const std::pair<const char*, int XInput::Rect::*> fields[] = {{"Absolute upper-left X:", &XInput::Rect::x},
                                                                  {"Absolute upper-left Y:", &XInput::Rect::y},
                                                                  {"Width:", &XInput::Rect::width},
                                                                  {"Height:", &XInput::Rect::height}};
    std::istringstream lines(geometry.out);
    for (std::string line; std::getline(lines, line);)
        for (const auto& [key, field] : fields)
            if (const auto at = line.find(key); at != std::string::npos)
                window.area.*field = std::atoi(line.c_str() + at + std::strlen(key));
    if (window.area.width <= 0 || window.area.height <= 0) return std::nullopt;
    return window;
}

}  // namespace

std::optional<ShownWindow> shownWindow(const Environment& desktop, const std::string& title) {
    const auto ids = shownWindowIds(desktop, title);
    if (ids.empty()) return std::nullopt;
    return shownWindowWithId(desktop, ids.front());
}

std::optional<ShownWindow> shownAlert(const Environment& desktop, const std::vector<std::string>& words) {
    for (const auto& id : shownWindowIds(desktop, "Zelvo")) {
        const auto window = shownWindowWithId(desktop, id);
        if (!window) continue;
        std::set<std::string> read;
        for (const auto& word : readWords(desktop, window->area)) read.insert(lettersOf(word.text));
        if (std::all_of(words.begin(), words.end(), [&](const std::string& w) { return read.count(w) > 0; }))
            return window;
    }
    return std::nullopt;
}

std::string activeWindow(const Environment& desktop) {
    const auto active = run({"xdotool", "getactivewindow"}, desktop, 10);
    return active.ok() ? trimmed(active.out) : "";
}

std::vector<ScreenWord> readWords(const Environment& desktop, XInput::Rect area) {
    TempDir dir;
    const auto read = run({"tesseract", enlargedShot(desktop, area, kWordScale, dir), "-", "--psm", "11", "tsv"}, desktop, 60);
    if (!read.ok()) throw std::runtime_error("tesseract failed: " + read.err);
    // level page_num block_num par_num line_num word_num left top width height conf text
    std::vector<ScreenWord> words;
    std::istringstream rows(read.out);
    std::string row;
    std::getline(rows, row);
    while (std::getline(rows, row)) {
        std::vector<std::string> fields;
        std::istringstream cells(row);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        if (fields.size() < 12 || trimmed(fields[11]).empty()) continue;
        ScreenWord word;
        word.text = trimmed(fields[11]);
        word.box = {area.x + std::stoi(fields[6]) / kWordScale, area.y + std::stoi(fields[7]) / kWordScale,
                    std::stoi(fields[8]) / kWordScale, std::stoi(fields[9]) / kWordScale};
        words.push_back(word);
    }
    return words;
}

std::string readLine(const Environment& desktop, XInput::Rect area, const std::string& characters) {
    TempDir dir;
    std::vector<std::string> command = {"tesseract", enlargedShot(desktop, area, kLineScale, dir), "-", "--psm", "7"};
    if (!characters.empty()) command.insert(command.end(), {"-c", "tessedit_char_whitelist=" + characters});
    const auto read = run(command, desktop, 60);
    if (!read.ok()) throw std::runtime_error("tesseract failed: " + read.err);
    return trimmed(read.out);
}

std::string lettersOf(const std::string& text) {
    std::string kept;
    for (unsigned char c : text)
        if (std::isalnum(c) || c == '+') kept.push_back(static_cast<char>(c));
    return kept;
}


}  // namespace zelvo::test
