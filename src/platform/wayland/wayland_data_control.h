#pragma once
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

// One type we serve and its bytes.
struct Offered {
    std::string type;
    std::shared_ptr<const std::string> bytes;
    bool counted = false;  // its requests are counted in textReads()
};

// The seat's clipboard through data-control (ext where the compositor offers it, else
// wlr), on a thread of its own with a connection of its own: it follows the selection and
// answers other clients' requests for ours at once, whatever the caller's thread is doing,
// until another client takes the selection.
class DataControl {
public:
    explicit DataControl(const std::string& display);  // empty: $WAYLAND_DISPLAY
    ~DataControl();
    DataControl(const DataControl&) = delete;
    DataControl& operator=(const DataControl&) = delete;

    bool ok() const { return running_; }
    // The current selection's types as offered; none when there is no selection.
    std::optional<std::vector<std::string>> selectionTypes() const;
    // Asks the selection's owner to write the type into the descriptor, which is closed
    // here in any case; false when there is no selection.
    bool receive(const std::string& type, int fd);
    // Takes the selection with these types (none: an empty clipboard); true once the
    // compositor has made it the selection.
    bool own(std::vector<Offered> offers);
    bool owns() const { return owns_; }
    // Requests for our data answered with a transfer.
    std::size_t answeredRequests() const { return answered_; }
    // Requests answered with a counted type of the selection owned last.
    std::uint64_t textReads() const;
    // Blocks until textReads() has passed `seen` or the deadline has come; whether it did.
    bool waitForTextRead(std::uint64_t seen, Clock::time_point deadline) const;

private:
    struct Protocol {
        const char* name;
        const wl_interface *manager, *device, *source, *offer;
    };
    struct Command {
        std::vector<Offered> offers;
        DataControl* owner = nullptr;
        wl_proxy* source = nullptr;
        wl_callback* sync = nullptr;
        std::promise<bool> done;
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
    static void offerType(void* self, wl_proxy* offer, const char* type);
    static void send(void* self, wl_proxy* source, const char* type, std::int32_t fd);
    static void cancelled(void* self, wl_proxy* source);
    static void synced(void* command, wl_callback* callback, std::uint32_t);

    void run();
    void startCommands();
    void serve(Transfer& transfer);  // closes its descriptor once it has ended
    void dropOffer(wl_proxy* offer);
    // Refuses the commands still waiting.
    void stopServing();

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    const Protocol* protocol_ = nullptr;
    wl_proxy *manager_ = nullptr, *seat_ = nullptr, *device_ = nullptr;

    mutable std::mutex mutex_;
    std::deque<std::unique_ptr<Command>> queued_;  // guarded
    wl_proxy* selection_ = nullptr;                // guarded
    std::vector<std::string> selectionTypes_;      // guarded
    std::uint64_t textReads_ = 0;                  // guarded
    mutable std::condition_variable textRead_;

    // Owner thread only, after the constructor.
    std::map<wl_proxy*, std::vector<std::string>> newOffers_;
    std::map<wl_proxy*, std::vector<Offered>> sources_;
    wl_proxy* current_ = nullptr;  // the source that is the selection
    std::deque<std::unique_ptr<Command>> awaitingSync_;
    std::vector<Transfer> transfers_;

    std::atomic<bool> running_{false}, owns_{false};
    std::atomic<std::size_t> answered_{0};
    WorkerThread worker_;
};

}  // namespace zelvo::linux_platform::wayland
