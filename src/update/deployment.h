#pragma once
#include <string>

namespace zelvo {

// Addresses of the deployment, read from the bundle's info file at start-up.
extern std::string siteURL;
extern std::string releasesURL;
extern std::string makerURL;

void loadDeploymentAddresses();

}  // namespace zelvo
