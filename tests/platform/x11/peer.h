#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/desktop.h"
#include "support/process.h"

namespace zelvo::test {

// The tests' own X client (x11_peer.cpp), run in a desktop.
class Peer {
public:
    explicit Peer(HeadlessDesktop& desktop) : desktop_(desktop) {}

    // Owns the clipboard with these targets ("TARGET[@TYPE]=FILE", "silent:T", "late:T")
    // until another client takes it; ready when returned.
    std::unique_ptr<Process> own(const std::vector<std::string>& targets);

    // What another application reads of each target: "refused", "INCR", or the
    // property's "TYPE FORMAT" with its bytes.
    struct Got {
        std::string how;
        std::string bytes;
    };
    // Asked with MULTIPLE, or as of a server time (0: now) when given.
    std::map<std::string, Got> get(const std::vector<std::string>& targets, bool multiple = false,
                                   std::uint32_t time = 0);

    std::string activeClass();
    // Whether the window manager manages new windows yet (it names its check window
    // before it does).
    bool windowManagerReady();

    // A file in the desktop's scratch directory with this content.
    std::string file(const std::string& name, const std::string& content);

private:
    RunResult peer(std::vector<std::string> args);

    HeadlessDesktop& desktop_;
    int gets_ = 0;
};

}  // namespace zelvo::test
