#include "update/deployment.h"

#include <cstdio>

#include "platform/services.h"

namespace zelvo {

std::string siteURL;
std::string releasesURL;
std::string modelBaseURL;
std::string modelListURL;
std::string makerURL;

namespace {

std::string setting(const char* key) { return platform::bundle().infoString(key).value_or(""); }

// A file path is raw bytes, so a '%' in it is literal and is encoded like the rest.
std::string fileURL(const std::string& absolutePath) {
    static const std::string kept = "-._~!$&'()*+,;=:@/";
    std::string url = "file://";
    for (const unsigned char c : absolutePath) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            kept.find(static_cast<char>(c)) != std::string::npos) {
            url += static_cast<char>(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            url += escape;
        }
    }
    return url;
}

}  // namespace

void loadDeploymentAddresses() {
    siteURL = setting("siteURL");
    // A build that names no web page points at the documentation of the bundle that is
    // running, wherever it was moved or installed; a bundle found nowhere has no link.
    if (siteURL.empty()) {
        const std::string page = platform::bundle().resourcePath("doc/index.html");
        if (page.starts_with('/')) siteURL = fileURL(page);
    }
    releasesURL = setting("releasesURL");
    makerURL = setting("makerURL");
}

void loadModelAddresses() {
    modelBaseURL = setting("modelBaseURL");
    modelListURL = setting("modelListURL");
}

}  // namespace zelvo
