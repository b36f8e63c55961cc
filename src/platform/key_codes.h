#pragma once
#include <cstdint>

// The logic's key codes and event flags are macOS virtual key codes and event-flag
// bits on every platform, so stored hotkeys and log lines mean the same everywhere.
namespace zelvo::platform {

inline constexpr std::uint64_t kCapsLockFlag = 0x10000;
inline constexpr std::uint64_t kShiftFlag = 0x20000;
inline constexpr std::uint64_t kControlFlag = 0x40000;
inline constexpr std::uint64_t kOptionFlag = 0x80000;
inline constexpr std::uint64_t kCommandFlag = 0x100000;
inline constexpr std::uint64_t kFnFlag = 0x800000;
// The flags that make a key combination: Shift, Control, Option and Command.
inline constexpr std::uint64_t kComboModifiers = 0x1E0000;

inline constexpr std::int64_t kCapsLockKey = 57;
inline constexpr std::int64_t kEscapeKey = 53;

// A modifier key by position: its code and the device-dependent flag bit set while it is
// down. Which combination flag it gives follows the layout (see the X11 modifier map).
struct ModifierKey {
    std::int64_t keyCode;
    std::uint64_t deviceBit;
};

inline constexpr ModifierKey kModifierKeys[] = {
    {59, 0x1}, {56, 0x2}, {60, 0x4}, {55, 0x8}, {54, 0x10}, {58, 0x20}, {61, 0x40}, {62, 0x2000}, {63, 0x800000},
};

}  // namespace zelvo::platform
