#include "platform/wayland/wayland_virtual_keyboard.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace {

const wl_interface* kCreateTypes[] = {&wl_seat_interface, &zwp_virtual_keyboard_v1_interface};
const wl_interface* kNoTypes[] = {nullptr, nullptr, nullptr, nullptr};

const wl_message kManagerRequests[] = {
    {"create_virtual_keyboard", "on", kCreateTypes},
};

const wl_message kKeyboardRequests[] = {
    {"keymap", "uhu", kNoTypes},
    {"key", "uuu", kNoTypes},
    {"modifiers", "uuuu", kNoTypes},
    {"destroy", "", kNoTypes},
};

}  // namespace

const wl_interface zwp_virtual_keyboard_manager_v1_interface = {
    "zwp_virtual_keyboard_manager_v1", 1, 1, kManagerRequests, 0, nullptr,
};

const wl_interface zwp_virtual_keyboard_v1_interface = {
    "zwp_virtual_keyboard_v1", 1, 4, kKeyboardRequests, 0, nullptr,
};

namespace zelvo::linux_platform {

bool uploadKeymap(zwp_virtual_keyboard_v1* keyboard, const std::string& keymap) {
    const int fd = memfd_create("zelvo-keymap", MFD_CLOEXEC);
    if (fd < 0) return false;
    // The compositor maps the file, terminating NUL included.
    const std::size_t size = keymap.size() + 1;
    bool written = ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (written) {
        void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        written = map != MAP_FAILED;
        if (written) {
            std::memcpy(map, keymap.c_str(), size);
            munmap(map, size);
        }
    }
    if (written) zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
    close(fd);
    return written;
}

}  // namespace zelvo::linux_platform
