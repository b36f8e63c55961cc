/*
 * Checks the two strings describeDownloadFailure makes from a download error and the source it
 * came from: the text to show and the line to log. The first test runs errors whose message is a
 * library's wording, which must stay out of the text and follow it in brackets in the log. The
 * second runs the two kinds whose message is already a sentence, which must come back unchanged in
 * both strings.
 */
#include "core/download_failure.h"

#include <gtest/gtest.h>

namespace zelvo {
namespace {

using Kind = platform::DownloadError::Kind;

// The second field is advice that the expected texts carry only when a connection broke off, not
// when the server was never reached. Where it is empty, as below, the text must end at the full
// stop with no space after it.
const DownloadSource kRepository{"the model repository", "Choose the model again to continue where it stopped."};
const DownloadSource kUpdateServer{"the update server", ""};

TEST(DownloadFailure, NamesWhatWentWrongInASentenceAndLogsTheLibrarysWordsBesideIt) {
    // The 41634 here counts bytes still missing, so the amounts expected below can only come from
    // the error's third field.
    const std::string partial = "Transferred a partial file: transfer closed with 41634 bytes remaining to read";
    struct Case {
        std::string name;
        platform::DownloadError error;
        const DownloadSource& source;
        std::string text;
    };
    // Whole units round down: 41 * 1024 + 1023 is 43007 bytes, one short of 42 KB, and reads 41
    // KB. Gigabytes keep a decimal: 1610612736 / 1024^3 is 1.5.
    const std::vector<Case> cases = {
        {"cut after 41 KB and a bit", {Kind::brokenOff, partial, 41 * 1024 + 1023}, kRepository,
         "The connection to the model repository broke off after 41 KB. Choose the model again to continue where it "
         "stopped."},
        {"cut before a whole KB", {Kind::brokenOff, "Empty reply from server", 0}, kRepository,
         "The connection to the model repository broke off after 0 bytes. Choose the model again to continue where it "
         "stopped."},
        {"cut in the megabytes", {Kind::brokenOff, partial, 3 * 1024 * 1024 + 5}, kUpdateServer,
         "The connection to the update server broke off after 3 MB."},
        {"cut in the gigabytes", {Kind::brokenOff, partial, 1610612736}, kRepository,
         "The connection to the model repository broke off after 1.5 GB. Choose the model again to continue where it "
         "stopped."},
        {"no connection", {Kind::unreachable, "Couldn't connect to server: Failed to connect"}, kRepository,
         "Zelvo couldn't reach the model repository."},
        {"no connection to the update server", {Kind::unreachable, "Couldn't resolve host name"}, kUpdateServer,
         "Zelvo couldn't reach the update server."},
        {"an untrusted certificate", {Kind::insecure, "SSL peer certificate or SSH remote key was not OK"},
         kRepository, "Zelvo couldn't make a secure connection to the model repository."},
        {"a redirect to http", {Kind::redirectRefused, "Unsupported protocol"}, kUpdateServer,
         "The update server sent the download on to an address that isn't secure, so Zelvo stopped it."},
        {"another protocol error", {Kind::transport, "Number of redirects hit maximum amount"}, kRepository,
         "The download from the model repository failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto failure = describeDownloadFailure(c.error, c.source);
        EXPECT_EQ(failure.text, c.text);
        EXPECT_EQ(failure.logged, c.text + " (" + c.error.message + ")");
    }
}

TEST(DownloadFailure, ShowsTheSessionsOwnSentencesAsTheyAreAndLogsThemOnce) {
    for (const auto& error : {platform::DownloadError{Kind::stalled, "The download stalled for 30 seconds."},
                              platform::DownloadError{Kind::file, "Could not write /x/ggml-base.bin: No space left"}}) {
        SCOPED_TRACE(error.message);
        const auto failure = describeDownloadFailure(error, kRepository);
        EXPECT_EQ(failure.text, error.message);
        EXPECT_EQ(failure.logged, error.message);
    }
}

}  // namespace
}  // namespace zelvo
