#pragma once
#include <string>

#include "platform/download.h"

namespace zelvo {

// Where a download comes from, as its failures name it.
struct DownloadSource {
    std::string name;  // "the model repository"
    // What the user can do after a transfer broke off; empty: nothing is said.
    std::string afterBreakingOff;
    // What a body longer than the request allows is called.
    std::string damaged = "The downloaded file is damaged.";
};

struct DownloadFailure {
    std::string text;    // the sentence the user reads
    std::string logged;  // the sentence, with the transport library's own words beside it
};

// A download's failure in words the user understands.
DownloadFailure describeDownloadFailure(const platform::DownloadError& error, const DownloadSource& source);

}  // namespace zelvo
