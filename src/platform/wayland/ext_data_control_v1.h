#pragma once
#include <wayland-client.h>

namespace zelvo::linux_platform::wayland {

// The interfaces of ext-data-control-v1, the standardised successor of wlr data-control.
// Their requests and events have the wlr ones' order and signatures, so one code path
// drives both.
extern const wl_interface ext_data_control_manager_v1_interface;
extern const wl_interface ext_data_control_device_v1_interface;
extern const wl_interface ext_data_control_source_v1_interface;
extern const wl_interface ext_data_control_offer_v1_interface;

}  // namespace zelvo::linux_platform::wayland
