/*
 * Turns a platform download error and a description of its source into two texts, one for the user
 * and one for the log. describeDownloadFailure has sentenceFor choose a sentence by the error's
 * kind, then builds the log text from that sentence and the error's own message. Nothing is kept
 * between calls.
 */
#include "core/download_failure.h"

#include <cctype>
#include <cstdint>

#include "core/text.h"

namespace zelvo {

namespace {

using Kind = platform::DownloadError::Kind;

constexpr std::int64_t kKiB = 1024, kMiB = 1024 * kKiB, kGiB = 1024 * kMiB;

// In the units the model sizes are shown in.
std::string sizeText(std::int64_t bytes) {
    // Whole units are cut off, not rounded: 1,535 bytes read "1 KB". Only from 1 GiB on is there a
    // decimal, so 1,610,612,736 bytes read "1.5 GB".
    if (bytes < kKiB) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    if (bytes < kMiB) return std::to_string(bytes / kKiB) + " KB";
    if (bytes < kGiB) return std::to_string(bytes / kMiB) + " MB";
    return formatFixed(static_cast<double>(bytes) / static_cast<double>(kGiB), 1) + " GB";
}

std::string capitalised(std::string text) {
    // The cast matters because toupper is undefined for a negative char, which a non-ASCII byte
    // can be.
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

std::string sentenceFor(const platform::DownloadError& error, const DownloadSource& source) {
    switch (error.kind) {
        case Kind::cancelled:
            return "The download was cancelled.";
        // These kinds show the error's message unchanged, which is why describeDownloadFailure
        // compares the two texts before adding it to the log.
        case Kind::stalled:
        case Kind::file:
            return error.message;
        case Kind::unreachable:
            return "Zelvo couldn't reach " + source.name + ".";
        case Kind::brokenOff: {
            std::string text = "The connection to " + source.name + " broke off after " + sizeText(error.received) + ".";
            if (!source.afterBreakingOff.empty()) text += " " + source.afterBreakingOff;
            return text;
        }
        case Kind::insecure:
            return "Zelvo couldn't make a secure connection to " + source.name + ".";
        case Kind::redirectRefused:
            return capitalised(source.name) + " sent the download on to an address that isn't secure, so Zelvo stopped it.";
        case Kind::tooLarge:
            return source.damaged;
        case Kind::transport:
            break;
    }
    // Reached by the transport kind, and by a value that matches no case.
    return "The download from " + source.name + " failed.";
}

}  // namespace

DownloadFailure describeDownloadFailure(const platform::DownloadError& error, const DownloadSource& source) {
    DownloadFailure failure{sentenceFor(error, source), {}};
    failure.logged = failure.text;
    // A cap's refusal is the session's own, with no library text to add.
    if (error.kind != Kind::tooLarge && !error.message.empty() && error.message != failure.text) failure.logged += " (" + error.message + ")";
    return failure;
}

}  // namespace zelvo
