#pragma once
#include <curl/curl.h>

#include <string>

#include "platform/download.h"

namespace zelvo::linux_platform {

// libcurl's global set-up, once per process, before the first handle. Called at the
// first transfer, not at start-up: it starts the TLS library, megabytes of pages that an
// idle daemon need not touch. Safe from any thread.
void initialiseCurl();

// What every request of the daemon shares: the URL, no signals, redirects followed
// (from an https URL to https only), HTTP and HTTPS only, no proxy for loopback,
// failure details written into errorText (of CURL_ERROR_SIZE bytes, alive while the
// handle is used).
void setSharedOptions(CURL* curl, char* errorText, const std::string& url);

// The protocols a redirect of a transfer that starts at url may lead to, as
// CURLOPT_REDIR_PROTOCOLS_STR takes them.
const char* redirectProtocols(const std::string& url);

// What kind of failure code is, for a transfer that started at url.
platform::DownloadError::Kind failureKind(CURLcode code, const std::string& url);

// The failure's description, with the details curl wrote into errorText.
std::string describeFailure(CURLcode code, const char* errorText);

}  // namespace zelvo::linux_platform
