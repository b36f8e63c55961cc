#include "platform/wayland/ext_data_control_v1.h"

namespace zelvo::linux_platform::wayland {

namespace {

const wl_interface* kNone[] = {nullptr, nullptr};
const wl_interface* kNewSource[] = {&ext_data_control_source_v1_interface};
const wl_interface* kNewDeviceForSeat[] = {&ext_data_control_device_v1_interface, &wl_seat_interface};
const wl_interface* kSource[] = {&ext_data_control_source_v1_interface};
const wl_interface* kOffer[] = {&ext_data_control_offer_v1_interface};

const wl_message kManagerRequests[] = {
    {"create_data_source", "n", kNewSource},
    {"get_data_device", "no", kNewDeviceForSeat},
    {"destroy", "", kNone},
};

const wl_message kDeviceRequests[] = {
    {"set_selection", "?o", kSource},
    {"destroy", "", kNone},
    {"set_primary_selection", "?o", kSource},
};

const wl_message kDeviceEvents[] = {
    {"data_offer", "n", kOffer},
    {"selection", "?o", kOffer},
    {"finished", "", kNone},
    {"primary_selection", "?o", kOffer},
};

const wl_message kSourceRequests[] = {
    {"offer", "s", kNone},
    {"destroy", "", kNone},
};

const wl_message kSourceEvents[] = {
    {"send", "sh", kNone},
    {"cancelled", "", kNone},
};

const wl_message kOfferRequests[] = {
    {"receive", "sh", kNone},
    {"destroy", "", kNone},
};

const wl_message kOfferEvents[] = {
    {"offer", "s", kNone},
};

}  // namespace

const wl_interface ext_data_control_manager_v1_interface = {"ext_data_control_manager_v1", 1, 3, kManagerRequests,
                                                             0, nullptr};
const wl_interface ext_data_control_device_v1_interface = {"ext_data_control_device_v1", 1, 3, kDeviceRequests,
                                                            4, kDeviceEvents};
const wl_interface ext_data_control_source_v1_interface = {"ext_data_control_source_v1", 1, 2, kSourceRequests,
                                                            2, kSourceEvents};
const wl_interface ext_data_control_offer_v1_interface = {"ext_data_control_offer_v1", 1, 2, kOfferRequests,
                                                           1, kOfferEvents};

}  // namespace zelvo::linux_platform::wayland
