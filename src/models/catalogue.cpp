#include "models/catalogue.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "core/text.h"
#include "models/store.h"

namespace zelvo {

const std::string recommendedModel = "large-v3-turbo";

namespace {

constexpr std::int64_t kMiB = 1048576;
constexpr std::int64_t kGiB = 1073741824;

const char* const kPhraseSeparator = " \u00b7 ";

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The entry names of a directory, hidden ones included; none when it cannot be read.
std::vector<std::string> directoryEntryNames(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// The entry's own size, a link not followed; 0 when it cannot be read.
std::int64_t entrySize(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_size);
}

}  // namespace

std::vector<CatalogueEntry> builtinCatalogue() {
    static const std::pair<const char*, std::int64_t> table[] = {
        {"tiny", 75},      {"tiny.en", 75},    {"base", 142},           {"base.en", 142},
        {"small", 466},    {"small.en", 466},  {"medium", 1462},        {"medium.en", 1462},
        {"large-v3-turbo", 1549}, {"large-v1", 2953}, {"large-v2", 2953}, {"large-v3", 2953},
    };
    std::vector<CatalogueEntry> entries;
    for (const auto& [name, mib] : table) entries.push_back({name, mib * kMiB});
    return entries;
}

std::string formatBytes(std::int64_t bytes) {
    if (bytes < kGiB) return std::to_string(bytes / kMiB) + " MB";
    return formatFixed(static_cast<double>(bytes) / static_cast<double>(kGiB), 1) + " GB";
}

std::string modelDescription(const std::string& name) {
    static const std::pair<const char*, const char*> phrases[] = {
        {"tiny", "Fastest, least accurate"},
        {"base", "Very fast, basic accuracy"},
        {"small", "Fast, good accuracy"},
        {"medium", "Slower, high accuracy"},
        {"large-v1", "Slow, first large model (outdated)"},
        {"large-v2", "Slow, very high accuracy (superseded by v3)"},
        {"large-v3", "Slowest, best accuracy"},
        {"large-v3-turbo", "Near large-v3 accuracy, much faster"},
    };
    std::string base = name.substr(0, name.find("-q"));
    const bool englishOnly = endsWith(base, ".en");
    if (englishOnly) base.resize(base.size() - 3);

    std::vector<std::string> parts;
    for (const auto& [key, phrase] : phrases) {
        if (base == key) parts.push_back(phrase);
    }
    if (contains(name, "-q5_")) parts.push_back("compressed (q5)");
    if (contains(name, "-q8_")) parts.push_back("compressed (q8)");
    parts.push_back(englishOnly ? "English only" : "All languages");
    if (name == recommendedModel) parts.push_back("recommended");

    std::string description;
    for (const auto& part : parts) {
        if (!description.empty()) description += kPhraseSeparator;
        description += part;
    }
    return description;
}

std::vector<CatalogueEntry> mergedWithInstalledModels(std::vector<CatalogueEntry> list) {
    for (const auto& fileName : directoryEntryNames(modelDir)) {
        const auto name = modelNameFromFileName(fileName);
        if (!name) continue;
        const bool listed =
            std::any_of(list.begin(), list.end(), [&](const CatalogueEntry& entry) { return entry.name == *name; });
        if (listed) continue;
        list.push_back({*name, entrySize(modelDir + "/" + fileName)});
    }
    // Byte order of UTF-8 is code-point order.
    std::stable_sort(list.begin(), list.end(), [](const CatalogueEntry& a, const CatalogueEntry& b) {
        if (a.size != b.size) return a.size < b.size;
        return a.name < b.name;
    });
    return list;
}

}  // namespace zelvo
