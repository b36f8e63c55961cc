#include "update/deployment.h"

#include "platform/services.h"

namespace zelvo {

std::string siteURL;
std::string releasesURL;
std::string modelBaseURL;
std::string modelListURL;
std::string makerURL;

namespace {
std::string setting(const char* key) { return platform::bundle().infoString(key).value_or(""); }
}  // namespace

void loadDeploymentAddresses() {
    siteURL = setting("siteURL");
    releasesURL = setting("releasesURL");
    makerURL = setting("makerURL");
}

void loadModelAddresses() {
    modelBaseURL = setting("modelBaseURL");
    modelListURL = setting("modelListURL");
}

}  // namespace zelvo
