// A Wayland client that owns the clipboard with several types at once, through wlr
// data-control, for the Wayland clipboard's tests.
//   data_control_owner [--primary] TYPE=FILE... silent:TYPE...   (FILE after the last "=")
// Serves each TYPE=FILE with the file's bytes; a silent:TYPE is offered but its requests
// are kept open and never answered. Prints "ready" once it owns the clipboard (with
// --primary: the primary selection), "asked TYPE" for each request, and exits when another
// client takes it.
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <protocols/wlr-data-control-unstable-v1.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct State {
    zwlr_data_control_manager_v1* manager = nullptr;
    wl_seat* seat = nullptr;
    std::map<std::string, std::string> served;
    std::vector<int> keptOpen;
    bool cancelled = false;
    bool primary = false;
};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto& state = *static_cast<State*>(data);
    if (!std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) && (!state.primary || version >= 2))
        state.manager = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, state.primary ? 2 : 1));
    if (!std::strcmp(interface, wl_seat_interface.name) && !state.seat)
        state.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
}

void send(void* data, zwlr_data_control_source_v1*, const char* type, std::int32_t fd) {
    auto& state = *static_cast<State*>(data);
    std::printf("asked %s\n", type);
    std::fflush(stdout);
    const auto found = state.served.find(type);
    if (found == state.served.end()) {
        state.keptOpen.push_back(fd);
        return;
    }
    const std::string& bytes = found->second;
    for (std::size_t at = 0; at < bytes.size();) {
        const auto n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void cancelled(void* data, zwlr_data_control_source_v1*) { static_cast<State*>(data)->cancelled = true; }

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    State state;
    std::vector<std::string> types;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--primary") {
            state.primary = true;
            continue;
        }
        if (arg.rfind("silent:", 0) == 0) {
            types.push_back(arg.substr(7));
            continue;
        }
        const auto equals = arg.rfind('=');
        if (equals == std::string::npos) return 2;
        std::ifstream in(arg.substr(equals + 1), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        types.push_back(arg.substr(0, equals));
        state.served[types.back()] = bytes.str();
    }
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return 3;
    static const wl_registry_listener registryListener{global, [](void*, wl_registry*, std::uint32_t) {}};
    wl_registry_add_listener(wl_display_get_registry(display), &registryListener, &state);
    wl_display_roundtrip(display);
    if (!state.manager || !state.seat) return 4;
    auto* source = zwlr_data_control_manager_v1_create_data_source(state.manager);
    static const zwlr_data_control_source_v1_listener sourceListener{send, cancelled};
    zwlr_data_control_source_v1_add_listener(source, &sourceListener, &state);
    for (const auto& type : types) zwlr_data_control_source_v1_offer(source, type.c_str());
    auto* device = zwlr_data_control_manager_v1_get_data_device(state.manager, state.seat);
    if (state.primary)
        zwlr_data_control_device_v1_set_primary_selection(device, source);
    else
        zwlr_data_control_device_v1_set_selection(device, source);
    wl_display_roundtrip(display);
    std::printf("ready\n");
    std::fflush(stdout);
    while (!state.cancelled && wl_display_dispatch(display) >= 0) {
    }
    std::printf("cancelled\n");
    return 0;
}
