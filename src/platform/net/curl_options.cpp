#include "platform/net/curl_options.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace zelvo::linux_platform {

namespace {

using Kind = platform::DownloadError::Kind;

// The URL's scheme in lower case; libcurl takes a URL without one for http.
std::string schemeOf(const std::string& url) {
    const auto end = url.find("://");
    if (end == std::string::npos) return "http";
    std::string scheme = url.substr(0, end);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme;
}

}  // namespace

void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void setSharedOptions(CURL* curl, char* errorText, const std::string& url) {
    errorText[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocols(url));
    // The recognition server is on loopback; a configured proxy must not see it.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
}

const char* redirectProtocols(const std::string& url) {
    // A transfer begun over TLS never goes on in the clear, where anyone on the way
    // could answer in the server's place.
    return schemeOf(url) == "http" ? "http,https" : "https";
}

Kind failureKind(CURLcode code, const std::string& url) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
            return Kind::unreachable;
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_HTTP2_STREAM:
            return Kind::brokenOff;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED:
            return Kind::insecure;
        case CURLE_UNSUPPORTED_PROTOCOL: {
            // The first URL's protocol is one libcurl takes, so a later URL's was refused.
            const auto scheme = schemeOf(url);
            return scheme == "http" || scheme == "https" ? Kind::redirectRefused : Kind::transport;
        }
        default:
            return Kind::transport;
    }
}

std::string describeFailure(CURLcode code, const char* errorText) {
    std::string description = curl_easy_strerror(code);
    if (errorText[0]) description += std::string(": ") + errorText;
    return description;
}

}  // namespace zelvo::linux_platform
