#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/worker_thread.h"
#include "platform/x11/x11_xcb.h"

namespace zelvo::linux_platform::x11 {

// One target the owner serves: its bytes, labelled with a property type and format.
struct Offer {
    std::string target;
    std::string bytes;
    xcb_atom_t type = XCB_ATOM_NONE;  // none: the target itself
    std::uint8_t format = 8;
    bool counted = false;  // its requests are counted in textReads()
};

struct Served {
    std::string target;
    xcb_atom_t atom, type;
    std::uint8_t format;
    std::shared_ptr<const std::string> bytes;
    bool counted;
};
using Contents = std::vector<Served>;

enum class Selection { clipboard, primary };

// Owns CLIPBOARD, and PRIMARY when asked, from a thread of its own with a connection of
// its own, so that paste requests are answered at once whatever the calling thread is
// doing, and the contents stay served until another client takes the selection.
class SelectionOwner {
public:
    explicit SelectionOwner(const std::string& display);
    ~SelectionOwner();
    SelectionOwner(const SelectionOwner&) = delete;
    SelectionOwner& operator=(const SelectionOwner&) = delete;

    bool connected() const { return running_; }
    xcb_window_t window() const { return window_; }
    // Takes the selection with these targets (none: an empty clipboard); true once the
    // server has made this window the owner.
    bool own(std::vector<Offer> offers, Selection which = Selection::clipboard);
    // What is served now; none once another client has taken the selection.
    std::shared_ptr<const Contents> contents(Selection which = Selection::clipboard) const;
    // Requests answered with data (not with a list of targets or a time).
    std::size_t answeredRequests() const { return answered_; }
    // Requests answered with a counted target of the contents owned last, of either
    // selection, that name no time later than the taking of the selection: clipboard
    // managers' reads, which come at once, and reads by clients that name no time.
    std::uint64_t textReads() const;
    // Blocks until textReads() has passed `seen`, or a counted target of the contents
    // owned last of either selection has been asked for with a time later than their
    // taking (a paste names the time of its key), or the deadline has come; whether
    // either happened.
    bool waitForTextRead(std::uint64_t seen, Clock::time_point deadline) const;
    // Requests answered with a counted target of the contents owned last of the selection,
    // whatever time they name.
    std::uint64_t latestTextReads(Selection which) const;
    // Blocks until `done` holds for latestTextReads() of the clipboard and of the primary
    // selection, or the deadline has come; whether it held.
    bool waitForLatestTextReads(const std::function<bool(std::uint64_t clipboard, std::uint64_t primary)>& done,
                                Clock::time_point deadline) const;

private:
    struct Command {
        Selection which;
        std::vector<Offer> offers;
        std::shared_ptr<const Contents> contents;
        std::promise<bool> done;
    };
    struct Generation {
        xcb_timestamp_t since;
        std::shared_ptr<const Contents> contents;
    };
    struct Owned {
        xcb_atom_t atom = XCB_ATOM_NONE;
        std::shared_ptr<const Contents> published;  // guarded
        std::uint64_t timedTextReads = 0;           // guarded; of the contents owned last
        std::uint64_t latestTextReads = 0;          // guarded; of the contents owned last, at any time
        // Owner thread only. What was served from which time on, newest last, for as long
        // as we have kept the selection: a request is answered with the contents of its
        // own time, so a paste asked for after the restore still gets the dictation, not
        // the old clipboard.
        std::deque<Generation> generations;
    };
    struct Transfer {
        xcb_window_t window;
        xcb_atom_t property, type;
        std::uint8_t format;
        std::shared_ptr<const std::string> bytes;
        std::size_t offset = 0;
        bool ended = false;
        Clock::time_point deadline;
    };

    void run();
    void startCommands();
    std::vector<xcb_atom_t> atomsFor(const std::vector<std::string>& names);
    void handle(const xcb_generic_event_t& event);
    void finishOwning(xcb_timestamp_t time);
    Owned* ownedFor(xcb_atom_t selection);
    void answer(const xcb_selection_request_event_t& request);
    bool convert(Owned& s, const Generation& g, xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property);
    bool convertMultiple(Owned& s, const Generation& g, xcb_window_t requestor, xcb_atom_t property);
    bool sendChunk(Transfer& transfer);  // true once the transfer has ended
    void forget(xcb_window_t window);
    void expireTransfers();
    void publish(Owned& s, std::shared_ptr<const Contents> contents);

    Connection conn_;
    xcb_window_t window_ = 0;
    std::size_t chunkBytes_ = 0;
    struct {
        xcb_atom_t targets, timestamp, multiple, incr, atomPair, utf8, timeProperty;
    } atoms_{};

    mutable std::mutex mutex_;
    std::deque<std::unique_ptr<Command>> queued_;  // guarded
    std::uint64_t textReads_ = 0;                  // guarded
    mutable std::condition_variable textRead_;
    std::array<Owned, 2> selections_;  // by Selection

    // Owner thread only.
    std::deque<std::unique_ptr<Command>> awaitingTime_;
    std::vector<Transfer> transfers_;
    xcb_timestamp_t requestTime_ = XCB_CURRENT_TIME;  // of the request being answered
    // An atom stays the same for the server's life: each is asked for once.
    std::map<std::string, xcb_atom_t> atomCache_;

    std::atomic<bool> running_{false};
    std::atomic<std::size_t> answered_{0};
    WorkerThread worker_;
};

}  // namespace zelvo::linux_platform::x11
