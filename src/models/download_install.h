#pragma once
#include <string>
#include <vector>

#include "models/catalogue.h"
#include "platform/download.h"
#include "platform/result.h"

namespace zelvo {

// What the user sees when a model cannot be checked against the repository's listing.
extern const std::string uncheckedModelMessage;

// What a download of name is checked against: the first entry of that name in the
// repository's listing, when it gives a digest and a size. Otherwise the failure says
// that the model cannot be checked.
Result<CatalogueEntry> listedForDownload(const std::vector<CatalogueEntry>& listing, const std::string& name);

// Makes a finished download the model file of name, in place of any file of that name
// (a directory there is a failure, left as it is):
// only when the answer was the whole file, no longer than listed, and its bytes have
// the digest the listing gives (listedSha256; without one nothing is installed).
// Otherwise nothing is installed and the failure says why, in the words the user sees.
Outcome installDownloadedModel(const std::string& name, const platform::DownloadResponse& response,
                               const std::string& listedSha256);

}  // namespace zelvo
