#pragma once
#include <string>

#include "platform/result.h"

namespace zelvo {

// The model file's address under the base: the file name percent-encoded, so that any
// name forms a URL.
std::string modelFileURL(const std::string& baseURL, const std::string& name);

// The partial download of a model; the name is one the model directory accepts.
std::string partialDownloadPath(const std::string& name);

// Moves a finished download to its place in the model directory: by one rename on the
// same file system, else by a copy to a hidden name beside the destination and a
// rename, so that the model file appears only whole. An existing file there is replaced.
Outcome moveIntoModelDirectory(const std::string& file, const std::string& destination);

// Removes the hidden copies a move left in the model directory when it was cut short.
void removeIncompleteModelCopies();

}  // namespace zelvo
