#include "platform/net/curl_options.h"

#include <mutex>

namespace zelvo::linux_platform {

void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void setSharedOptions(CURL* curl, char* errorText) {
    errorText[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // The recognition server is on loopback; a configured proxy must not see it.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
}

std::string describeFailure(CURLcode code, const char* errorText) {
    std::string description = curl_easy_strerror(code);
    if (errorText[0]) description += std::string(": ") + errorText;
    return description;
}

}  // namespace zelvo::linux_platform
