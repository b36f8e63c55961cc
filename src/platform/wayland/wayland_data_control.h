#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/worker_thread.h"

struct wl_callback;
struct wl_display;
struct wl_interface;
struct wl_proxy;
struct wl_registry;

namespace zelvo::linux_platform::wayland {

using Clock = std::chrono::steady_clock;

enum class Selection { clipboard, primary };

// One type we serve and its bytes.
struct Offered {
    std::string type;
    std::shared_ptr<const std::string> bytes;
    bool counted = false;  // its requests are counted in textReads()
};

// The seat's clipboard, and its primary selection where the protocol has it, through
// data-control (ext where the compositor offers it, else wlr), on a thread of its own with
// a connection of its own: it follows both selections and answers other clients' requests
// for ours at once, whatever the caller's thread is doing, until another client takes the
// selection.
class DataControl {
public:
    explicit DataControl(const std::string& display);  // empty: $WAYLAND_DISPLAY
    ~DataControl();
    DataControl(const DataControl&) = delete;
    DataControl& operator=(const DataControl&) = delete;

    bool ok() const { return running_; }
    // Whether the compositor's data-control has the primary selection (wlr's from version 2).
    bool hasPrimary() const { return hasPrimary_; }
    // The current selection's types as offered; none when there is no selection.
    std::optional<std::vector<std::string>> selectionTypes(Selection which = Selection::clipboard) const;
    // Asks the selection's owner to write the type into the descriptor, which is closed
    // here in any case; false when there is no selection.
    bool receive(const std::string& type, int fd, Selection which = Selection::clipboard);
    // Takes the selection with these types (none: an empty clipboard); true once the
    // compositor has made it the selection.
    bool own(std::vector<Offered> offers, Selection which = Selection::clipboard);
    bool owns(Selection which = Selection::clipboard) const { return owns_[static_cast<std::size_t>(which)]; }
    // Requests for our data answered with a transfer.
    std::size_t answeredRequests() const { return answered_; }
    // Requests answered with a counted type of either selection owned last.
    std::uint64_t textReads() const;
    // Blocks until textReads() has passed `seen` or the deadline has come; whether it did.
    bool waitForTextRead(std::uint64_t seen, Clock::time_point deadline) const;

private:
    struct Protocol {
        const char* name;
        const wl_interface *manager, *device, *source, *offer;
    };
    struct Command {
        Selection which;
        std::vector<Offered> offers;
        DataControl* owner = nullptr;
        wl_proxy* source = nullptr;
        wl_callback* sync = nullptr;
        std::promise<bool> done;
    };
    struct Current {
        wl_proxy* offer = nullptr;       // guarded
        std::vector<std::string> types;  // guarded
    };
    struct Transfer {
        int fd;
        std::shared_ptr<const std::string> bytes;
        std::size_t offset = 0;
        Clock::time_point deadline;
    };

    static void dataOffer(void* self, wl_proxy* device, wl_proxy* offer);
    static void selection(void* self, wl_proxy* device, wl_proxy* offer);
    static void finished(void* self, wl_proxy* device);
    static void primarySelection(void* self, wl_proxy* device, wl_proxy* offer);
    void follow(Selection which, wl_proxy* offer);
    static void offerType(void* self, wl_proxy* offer, const char* type);
    static void send(void* self, wl_proxy* source, const char* type, std::int32_t fd);
    static void cancelled(void* self, wl_proxy* source);
    static void synced(void* command, wl_callback* callback, std::uint32_t);

    void run();
    void startCommands();
    void serve(Transfer& transfer);  // closes its descriptor once it has ended
    // Refuses the commands still waiting.
    void stopServing();

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    const Protocol* protocol_ = nullptr;
    wl_proxy *manager_ = nullptr, *seat_ = nullptr, *device_ = nullptr;

    mutable std::mutex mutex_;
    std::deque<std::unique_ptr<Command>> queued_;  // guarded
    std::array<Current, 2> selections_;            // by Selection
    std::uint64_t textReads_ = 0;                  // guarded
    mutable std::condition_variable textRead_;

    // Owner thread only, after the constructor.
    std::map<wl_proxy*, std::vector<std::string>> newOffers_;
    std::map<wl_proxy*, std::vector<Offered>> sources_;
    std::array<wl_proxy*, 2> current_{};  // the sources that are the selections
    std::deque<std::unique_ptr<Command>> awaitingSync_;
    std::vector<Transfer> transfers_;

    std::atomic<bool> running_{false}, hasPrimary_{false};
    std::array<std::atomic<bool>, 2> owns_{};
    std::atomic<std::size_t> answered_{0};
    WorkerThread worker_;
};

}  // namespace zelvo::linux_platform::wayland
