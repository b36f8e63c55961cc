#pragma once
#include <curl/curl.h>

#include <string>

namespace zelvo::linux_platform {

// libcurl's global set-up, once per process, before the first handle.
void initialiseCurl();

// What every request of the daemon shares: no signals, redirects followed, HTTP and
// HTTPS only, no proxy for loopback, failure details written into errorText (of
// CURL_ERROR_SIZE bytes, alive while the handle is used).
void setSharedOptions(CURL* curl, char* errorText);

// The failure's description, with the details curl wrote into errorText.
std::string describeFailure(CURLcode code, const char* errorText);

}  // namespace zelvo::linux_platform
