#include "core/installation.h"

namespace zelvo {

bool installedByPackageManager(platform::Bundle& bundle) {
    const auto manager = bundle.infoString("packageManager");
    return manager && !manager->empty();
}

std::string daemonCommand(platform::Bundle& bundle) {
    if (installedByPackageManager(bundle)) {
        // Only an absolute path: the login item must not depend on the session's PATH.
        const auto command = bundle.infoString("packageCommand");
        if (command && command->starts_with('/')) return *command;
    }
    return bundle.path() + "/bin/zelvo";
}

}  // namespace zelvo
