#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "models/catalogue.h"
#include "platform/result.h"

namespace zelvo {

// The repository's listing runs to tens of KB; an answer past this is no listing.
inline constexpr std::size_t kMaxModelListBytes = 4 * 1024 * 1024;

// The model files of the repository's listing, a JSON array of objects, in its order:
// those whose "path" is a model file name ("ggml-" ... ".bin") of a name that stays in
// the model directory and whose "size" is a number, with the SHA-256 of "lfs"."oid"
// when it has one. None when the body is not JSON or not an array of objects.
std::optional<std::vector<CatalogueEntry>> modelListFromJSON(const std::string& body);

// What the user sees when a model cannot be checked against the repository's listing.
extern const std::string uncheckedModelMessage;

// What a download of name is checked against: the first entry of that name in the
// repository's listing, when it gives a digest and a size. Otherwise the failure says
// that the model cannot be checked.
Result<CatalogueEntry> listedForDownload(const std::vector<CatalogueEntry>& listing, const std::string& name);

}  // namespace zelvo
