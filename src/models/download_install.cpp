#include "models/download_install.h"

#include <filesystem>

#include "models/download_files.h"
#include "models/model_list.h"
#include "models/store.h"

namespace zelvo {

Outcome installDownloadedModel(const std::string& name, const platform::DownloadResponse& response,
                               const std::string& listedSha256) {
    // A 206 is the rest of a file kept from before, which makes it whole; a 416 to a
    // file kept whole has no rest.
    const bool whole =
        response.status == 200 || ((response.status == 206 || response.status == 416) && response.resumedFrom > 0);
    if (response.status != 0 && !whole)
        return fail("The server responded with HTTP " + std::to_string(response.status) + ".");
    // A model the server cannot load makes it crash and restart without end: a file
    // that is not the one listed never becomes a model, nor one that nothing vouches for.
    if (listedSha256.empty()) return fail(uncheckedModelMessage);
    if (response.sha256 != listedSha256) return fail("The downloaded file is damaged.");

    const auto destination = modelPath(name);
    if (!destination) return fail(destination.error());
    // The move replaces an installed file in one step, so a move that fails keeps the old
    // model and the link to it; a directory of the name is not the program's to delete.
    if (auto moved = moveIntoModelDirectory(response.file, *destination); !moved) return moved;
    // What a continuation would have needed; the file it belonged to is a model now.
    std::error_code ignored;
    std::filesystem::remove(platform::validatorFile(response.file), ignored);
    return {};
}

}  // namespace zelvo
