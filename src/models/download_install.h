#pragma once
#include <string>

#include "platform/download.h"
#include "platform/result.h"

namespace zelvo {

// Makes a finished download the model file of name, in place of any file of that name
// (a directory there is a failure, left as it is):
// only when the answer was the whole file, and, when the listing gives a digest
// (listedSha256, empty: none), only bytes with that digest. Otherwise nothing is
// installed and the failure says why, in the words the user sees.
Outcome installDownloadedModel(const std::string& name, const platform::DownloadResponse& response,
                               const std::string& listedSha256);

}  // namespace zelvo
