#include "system/legacy_cleanup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/home.h"
#include "core/log.h"
#include "platform/services.h"

namespace zelvo {

namespace {

// The user services of the earlier installation.
const char* const kLegacyLabels[] = {"com.zelvo.helper", "com.zelvo.server"};

// What it kept in the configuration directory; the models beside them stay.
const char* const kLegacyFiles[] = {
    "switch-model.sh", "update.sh", "uninstall.sh", "version.txt", "com.zelvo.helper.plist", "com.zelvo.server.plist",
};

constexpr const char* kSystemctl = "/usr/bin/systemctl";
// A stop that hangs (a unit slow to end, a service manager that does not answer) must
// not hold up the start; the child is reaped whenever it ends.
constexpr double kStopWaitSeconds = 5.0;

std::string userServiceDirectory() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string base = config && *config == '/' ? config : homeDirectory() + "/.config";
    return base + "/systemd/user/";
}

// The outcome does not matter: a unit that is not loaded makes it fail quietly.
void stopLegacyService(const std::string& label) {
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    platform::LaunchRequest request;
    request.executable = kSystemctl;
    request.arguments = {"--user", "stop", label};
    request.outputFd = devNull;
    auto launched = platform::processes().launch(std::move(request));
    if (devNull >= 0) ::close(devNull);
    if (launched) (*launched)->waitUntilExit(kStopWaitSeconds);
}

bool exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

void removeQuietly(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace

void removeLegacyInstall() {
    const std::string services = userServiceDirectory();
    for (const std::string label : kLegacyLabels) {
        const std::string serviceFile = services + label + ".service";
        stopLegacyService(label);
        if (exists(serviceFile)) {
            removeQuietly(serviceFile);
            log("Removed the earlier installation's service " + label);
        }
    }
    const std::string configDir = homeDirectory() + "/.config/zelvo/";
    for (const char* name : kLegacyFiles) removeQuietly(configDir + name);
}

}  // namespace zelvo
