#pragma once
#include <string>

#include "platform/download.h"
#include "platform/result.h"

namespace zelvo {

// Makes a finished download the model file of name, in place of any file of that name
// (a directory there is a failure, left as it is):
// only when the answer was the whole file, no longer than listed, and its bytes have
// the digest the listing gives (listedSha256; without one nothing is installed).
// Otherwise nothing is installed and the failure says why, in the words the user sees.
Outcome installDownloadedModel(const std::string& name, const platform::DownloadResponse& response,
                               const std::string& listedSha256);

}  // namespace zelvo
