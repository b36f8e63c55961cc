#include "models/catalogue.h"

#include <utility>

namespace zelvo {

std::string recommendedModel;
std::vector<CatalogueEntry> fallbackModels;

std::vector<CatalogueEntry> builtinCatalogue() {
    static const std::pair<const char*, std::int64_t> table[] = {
        {"tiny", 75},      {"tiny.en", 75},    {"base", 142},           {"base.en", 142},
        {"small", 466},    {"small.en", 466},  {"medium", 1462},        {"medium.en", 1462},
        {"large-v3-turbo", 1549}, {"large-v1", 2953}, {"large-v2", 2953}, {"large-v3", 2953},
    };
    std::vector<CatalogueEntry> entries;
    for (const auto& [name, mib] : table) entries.push_back({name, mib * 1048576});
    return entries;
}

}  // namespace zelvo
