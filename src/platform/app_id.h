#pragma once

namespace zelvo::platform {

// The name the desktop knows Zelvo by: the base name of its desktop entry and its icon, the
// Wayland app id, and the application the portals and the sound events are for. The build
// sets it from the bundle identifier (reverse-DNS).
inline constexpr const char* kAppId = ZELVO_APP_ID;

}  // namespace zelvo::platform
