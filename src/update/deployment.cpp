#include "update/deployment.h"

#include "core/text.h"
#include "platform/services.h"

namespace zelvo {

std::string siteURL;
std::string releasesURL;
std::string makerURL;

namespace {

std::string setting(const char* key) { return platform::bundle().infoString(key).value_or(""); }

// A file path is raw bytes, so a '%' in it is literal and is encoded like the rest.
std::string fileURL(const std::string& absolutePath) {
    return "file://" + percentEncoded(absolutePath, "!$&'()*+,;=:@/");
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

}  // namespace zelvo
