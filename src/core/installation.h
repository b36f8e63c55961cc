#pragma once
#include <string>

#include "platform/bundle.h"

namespace zelvo {

// Whether a package manager installed the bundle: its Info.json names one
// ("packageManager": "dpkg"). Only that package manager then changes the bundle's files, so
// such a copy never updates itself, however writable its folder (root can write anywhere).
bool installedByPackageManager(platform::Bundle& bundle);

// The command that starts this copy: for a packaged one the command its package puts on the
// PATH (Info.json's "packageCommand", /usr/bin/zelvo), which outlives the bundle's own path
// across versions; otherwise the bundle's bin/zelvo.
std::string daemonCommand(platform::Bundle& bundle);

}  // namespace zelvo
