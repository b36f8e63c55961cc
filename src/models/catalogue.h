#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zelvo {

struct CatalogueEntry {
    std::string name;
    std::int64_t size = 0;  // bytes
    // Of the file as the repository lists it, lower-case hexadecimal; empty when unknown.
    std::string sha256;
    bool operator==(const CatalogueEntry&) const = default;
};

extern const std::string recommendedModel;

// The built-in catalogue with its sizes converted from MiB to bytes: the models offered
// until the repository's list has been read.
std::vector<CatalogueEntry> builtinCatalogue();

// Whole MiB below 1 GiB ("75 MB"), GiB with one decimal above ("1.5 GB").
std::string formatBytes(std::int64_t bytes);

// What the model is good for, whether it is compressed, its languages, joined by " · ".
std::string modelDescription(const std::string& name);

// The list with every model file of the model directory that it lacks (at the file's
// own size), sorted by size, then name. A listed model keeps the list's size.
std::vector<CatalogueEntry> mergedWithInstalledModels(std::vector<CatalogueEntry> list);

}  // namespace zelvo
