/*
 * Finds the parts of one application directory, which is either passed in or reached by taking the
 * parent of the executable's path twice. Info.json is parsed during construction, so later changes
 * to it go unseen. Executables and images are looked for on disk at each call instead, and a path
 * is returned only while a regular file is there.
 */
#include "platform/app_bundle/linux_bundle.h"
#include "core/files.h"
#include "platform/posix/posix_processes.h"

#include <sys/stat.h>
#include <unistd.h>


namespace zelvo::linux_platform {

namespace {

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string LinuxBundle::executablePath() { return readExecutableLink("/proc/self/exe").value_or(""); }

LinuxBundle::LinuxBundle() : LinuxBundle(parentDirectory(parentDirectory(executablePath()))) {}

LinuxBundle::LinuxBundle(std::string bundlePath) : path_(std::move(bundlePath)) {
    std::string content;
    readWholeFile(path_ + "/Info.json", content);
    // With exceptions off, malformed or empty text gives a discarded value rather than a throw.
    // That is not an object, so infoString then finds no keys.
    auto parsed = nlohmann::json::parse(content, nullptr, false);
    info_ = parsed.is_object() ? std::move(parsed) : nlohmann::json::object();
}

std::optional<std::string> LinuxBundle::infoString(const std::string& key) {
    auto it = info_.find(key);
    if (it == info_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> LinuxBundle::auxiliaryExecutable(const std::string& name) {
    const std::string candidate = path_ + "/bin/" + name;
    // access() alone would also accept a directory that may be searched.
    if (isFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    return std::nullopt;
}

std::optional<std::string> LinuxBundle::imageResource(const std::string& name) {
    // The order decides: with both open.svg and open.png present, "open" gives the SVG.
    for (const char* ext : {".svg", ".png"}) {
        const std::string candidate = resourcePath("icons/" + name + ext);
        if (isFile(candidate)) return candidate;
    }
    return std::nullopt;
}

std::string LinuxBundle::resourcePath(const std::string& relative) { return path_ + "/share/zelvo/" + relative; }

}  // namespace zelvo::linux_platform
