#include "platform/wayland/ext_data_control_v1.h"

#include <gtest/gtest.h>

#include <map>
#include <protocols/wlr-data-control-unstable-v1.h>
#include <string>

namespace zelvo::linux_platform::wayland {
namespace {

// The ext interfaces are driven through the wlr code path: each message must match its
// wlr counterpart in order, signature (wlr's since-version marks aside) and the
// interfaces of its objects.
TEST(ExtDataControl, MatchesTheWlrInterfacesMessageForMessage) {
    const std::map<const wl_interface*, const wl_interface*> counterpart = {
        {&ext_data_control_manager_v1_interface, &zwlr_data_control_manager_v1_interface},
        {&ext_data_control_device_v1_interface, &zwlr_data_control_device_v1_interface},
        {&ext_data_control_source_v1_interface, &zwlr_data_control_source_v1_interface},
        {&ext_data_control_offer_v1_interface, &zwlr_data_control_offer_v1_interface},
    };
    const auto unversioned = [](const char* signature) {
        std::string s = signature;
        while (!s.empty() && s[0] >= '0' && s[0] <= '9') s.erase(0, 1);
        return s;
    };
    const auto compare = [&](int count, const wl_message* ext, int wlrCount, const wl_message* wlr) {
        ASSERT_EQ(count, wlrCount);
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(ext[i].name);
            EXPECT_STREQ(ext[i].name, wlr[i].name);
            const std::string signature = unversioned(ext[i].signature);
            EXPECT_EQ(signature, unversioned(wlr[i].signature));
            int objects = 0;
            for (char c : signature) objects += c == 'o' || c == 'n';
            for (int k = 0; k < objects; ++k) {
                const wl_interface* type = ext[i].types[k];
                const auto mapped = counterpart.find(type);
                EXPECT_EQ(mapped == counterpart.end() ? type : mapped->second, wlr[i].types[k]);
            }
        }
    };
    for (const auto& [ext, wlr] : counterpart) {
        SCOPED_TRACE(ext->name);
        EXPECT_EQ(std::string(ext->name).substr(4), std::string(wlr->name).substr(5));
        EXPECT_EQ(ext->version, 1);
        compare(ext->method_count, ext->methods, wlr->method_count, wlr->methods);
        compare(ext->event_count, ext->events, wlr->event_count, wlr->events);
    }
}

}  // namespace
}  // namespace zelvo::linux_platform::wayland
