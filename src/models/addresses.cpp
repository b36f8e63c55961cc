#include "models/addresses.h"

#include "platform/services.h"

namespace zelvo {

std::string modelBaseURL;
std::string modelListURL;

namespace {

std::string setting(const char* key) { return platform::bundle().infoString(key).value_or(""); }

}  // namespace

void loadModelAddresses() {
    modelBaseURL = setting("modelBaseURL");
    modelListURL = setting("modelListURL");
}

}  // namespace zelvo
