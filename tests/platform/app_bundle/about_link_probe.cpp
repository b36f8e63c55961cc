// Prints the About panel's documentation link as start-up resolves it for the bundle
// this program runs from (copied into a bundle's bin/, like the daemon).
#include <cstdio>

#include "platform/fake/fake_platform.h"
#include "platform/app_bundle/linux_bundle.h"
#include "platform/services.h"
#include "ui/menu/about_panel.h"
#include "update/deployment.h"

using namespace zelvo;

int main() {
    static linux_platform::LinuxBundle bundle;
    static fake::FakeApplication application;
    platform::install({.bundle = &bundle, .application = &application});
    loadDeploymentAddresses();
    for (const auto& run : aboutPanelModel().credits)
        if (run.text == "Documentation & Setup Guide") std::printf("%s\n", run.link.value_or("").c_str());
    return 0;
}
