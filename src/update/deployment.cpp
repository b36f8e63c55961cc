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
    // A build that names no web page points at the bundle's own documentation.
    if (siteURL.empty()) siteURL = "file://" + platform::bundle().resourcePath("doc/index.html");
    releasesURL = setting("releasesURL");
    makerURL = setting("makerURL");
}

void loadModelAddresses() {
    modelBaseURL = setting("modelBaseURL");
    modelListURL = setting("modelListURL");
}

}  // namespace zelvo
