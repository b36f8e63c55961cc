#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zelvo {

struct CatalogueEntry {
    std::string name;
    std::int64_t size = 0;  // bytes
    bool operator==(const CatalogueEntry&) const = default;
};

extern std::string recommendedModel;
extern std::vector<CatalogueEntry> fallbackModels;

// The built-in catalogue with its sizes converted from MiB to bytes.
std::vector<CatalogueEntry> builtinCatalogue();

}  // namespace zelvo
