#include "models/activation.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/log.h"
#include "models/store.h"

namespace zelvo {

platform::Task onModelSwitched;

bool activateModel(const std::string& name) {
    const auto target = modelPath(name);
    if (!target) {
        log("ERROR: could not link model " + name + ": " + target.error());
        return false;
    }
    const std::string link = activeModelLinkPath();
    const std::string temporary = modelDir + "/.current.bin.tmp";

    // A left-over of an activation that failed at its rename.
    std::error_code ignored;
    std::filesystem::remove_all(temporary, ignored);

    if (::symlink(target.value().c_str(), temporary.c_str()) != 0) {
        const int error = errno;
        log("ERROR: could not link model " + name + ": cannot create the link " + temporary + " to " + target.value() +
            ": " + std::strerror(error) + " (errno " + std::to_string(error) + ")");
        return false;
    }
    // Readers of the link see the old one or the new one, never none.
    if (::rename(temporary.c_str(), link.c_str()) != 0) {
        log("ERROR: could not activate model " + name + ": errno " + std::to_string(errno));
        return false;
    }
    log("Model switched to " + name);
    if (onModelSwitched) onModelSwitched();
    return true;
}

}  // namespace zelvo
