#include "platform/wayland/wayland_data_control.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <protocols/wlr-data-control-unstable-v1.h>

#include "core/log.h"
#include "platform/desktop/pipe_transfer.h"
#include "platform/wayland/ext_data_control_v1.h"

namespace zelvo::linux_platform::wayland {

namespace {

constexpr auto kOwnTimeout = std::chrono::seconds(2);
// A reader that takes nothing for this long is given up.
constexpr auto kTransferIdle = std::chrono::seconds(5);
constexpr std::size_t kWriteChunk = 1 << 20;

// Opcodes, shared by the wlr and ext interfaces.
enum : std::uint32_t { kCreateDataSource = 0, kGetDataDevice = 1, kManagerDestroy = 2 };
enum : std::uint32_t { kSetSelection = 0, kDeviceDestroy = 1, kSetPrimarySelection = 2 };
enum : std::uint32_t { kOffer = 0, kSourceDestroy = 1 };
enum : std::uint32_t { kReceive = 0, kOfferDestroy = 1 };

struct DeviceListener {
    void (*dataOffer)(void*, wl_proxy*, wl_proxy*);
    void (*selection)(void*, wl_proxy*, wl_proxy*);
    void (*finished)(void*, wl_proxy*);
    void (*primarySelection)(void*, wl_proxy*, wl_proxy*);
};
struct OfferListener {
    void (*offer)(void*, wl_proxy*, const char*);
};
struct SourceListener {
    void (*send)(void*, wl_proxy*, const char*, std::int32_t);
    void (*cancelled)(void*, wl_proxy*);
};

void listen(wl_proxy* proxy, const void* listener, void* data) {
    wl_proxy_add_listener(proxy, reinterpret_cast<void (**)(void)>(const_cast<void*>(listener)), data);
}

void destroy(wl_proxy* proxy, std::uint32_t opcode) {
    wl_proxy_marshal_flags(proxy, opcode, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}

}  // namespace

DataControl::DataControl(const std::string& display) {
    static const Protocol ext{"ext_data_control_manager_v1", &ext_data_control_manager_v1_interface,
                              &ext_data_control_device_v1_interface, &ext_data_control_source_v1_interface,
                              &ext_data_control_offer_v1_interface};
    static const Protocol wlr{"zwlr_data_control_manager_v1", &zwlr_data_control_manager_v1_interface,
                              &zwlr_data_control_device_v1_interface, &zwlr_data_control_source_v1_interface,
                              &zwlr_data_control_offer_v1_interface};
    const char* variable = std::getenv("WAYLAND_DISPLAY");
    const std::string name = !display.empty() ? display : variable ? variable : "";
    if (name.empty()) {
        log("ERROR: Wayland clipboard unavailable: WAYLAND_DISPLAY is not set");
        return;
    }
    display_ = wl_display_connect(name.c_str());
    if (!display_) {
        log("ERROR: Wayland clipboard unavailable: cannot connect to the Wayland display " + name);
        return;
    }
    struct Globals {
        std::uint32_t ext = 0, wlr = 0, wlrVersion = 0, seat = 0;
    } globals;
    static const wl_registry_listener registryListener = {
        [](void* data, wl_registry*, std::uint32_t id, const char* interface, std::uint32_t version) {
            auto& g = *static_cast<Globals*>(data);
            if (!std::strcmp(interface, ext.name)) g.ext = id;
            if (!std::strcmp(interface, wlr.name)) {
                g.wlr = id;
                g.wlrVersion = version;
            }
            if (!std::strcmp(interface, wl_seat_interface.name) && !g.seat) g.seat = id;
        },
        [](void*, wl_registry*, std::uint32_t) {}};
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &registryListener, &globals);
    if (wl_display_roundtrip(display_) < 0) {
        log("ERROR: Wayland clipboard unavailable: the compositor did not answer");
        return;
    }
    if (!globals.ext && !globals.wlr) {
        log("ERROR: Wayland clipboard unavailable: the compositor offers no data-control protocol");
        return;
    }
    if (!globals.seat) {
        log("ERROR: Wayland clipboard unavailable: the compositor offers no seat");
        return;
    }
    protocol_ = globals.ext ? &ext : &wlr;
    // wlr's has the primary selection from version 2, ext's from its first.
    const std::uint32_t version = globals.ext ? 1 : std::min<std::uint32_t>(globals.wlrVersion, 2);
    hasPrimary_ = globals.ext || version >= 2;
    manager_ = static_cast<wl_proxy*>(wl_registry_bind(registry_, globals.ext ? globals.ext : globals.wlr,
                                                       protocol_->manager, version));
    seat_ = static_cast<wl_proxy*>(wl_registry_bind(registry_, globals.seat, &wl_seat_interface, 1));
    device_ = wl_proxy_marshal_flags(manager_, kGetDataDevice, protocol_->device, version, 0, nullptr, seat_);
    static const DeviceListener deviceListener{dataOffer, selection, finished, primarySelection};
    listen(device_, &deviceListener, this);
    // The current selection arrives with the device.
    if (!worker_.ok() || wl_display_roundtrip(display_) < 0 || !device_) {
        log("ERROR: Wayland clipboard unavailable: the compositor refused the data-control device");
        return;
    }
    running_ = true;
    worker_.start("Clipboard", [this] { run(); });
}

DataControl::~DataControl() {
    worker_.stop();
    if (!display_) return;
    for (auto& t : transfers_) ::close(t.fd);
    for (auto& [offer, types] : newOffers_) destroy(offer, kOfferDestroy);
    for (auto& current : selections_)
        if (current.offer) destroy(current.offer, kOfferDestroy);
    for (auto& [source, offered] : sources_) destroy(source, kSourceDestroy);
    for (auto& command : awaitingSync_) wl_callback_destroy(command->sync);
    if (device_) destroy(device_, kDeviceDestroy);
    if (manager_) destroy(manager_, kManagerDestroy);
    if (seat_) wl_proxy_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    wl_display_flush(display_);
    wl_display_disconnect(display_);
}

std::optional<std::vector<std::string>> DataControl::selectionTypes(Selection which) const {
    std::lock_guard lock(mutex_);
    const auto& current = selections_[static_cast<std::size_t>(which)];
    if (!current.offer) return std::nullopt;
    return current.types;
}

bool DataControl::receive(const std::string& type, int fd, Selection which) {
    bool asked = false;
    {
        // The owner thread destroys a replaced offer under the same lock.
        std::lock_guard lock(mutex_);
        auto* offer = selections_[static_cast<std::size_t>(which)].offer;
        if (running_ && offer) {
            wl_proxy_marshal_flags(offer, kReceive, nullptr, wl_proxy_get_version(offer), 0, type.c_str(), fd);
            asked = true;
        }
    }
    // The request holds its own duplicate of the descriptor until it is sent. What a full
    // socket leaves unsent goes with the owner thread's next flush.
    if (asked && wl_display_flush(display_) < 0) worker_.wake();
    ::close(fd);
    return asked;
}

std::uint64_t DataControl::textReads() const {
    std::lock_guard lock(mutex_);
    return textReads_;
}

bool DataControl::waitForTextRead(std::uint64_t seen, Clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    return textRead_.wait_until(lock, deadline, [&] { return textReads_ > seen; });
}

bool DataControl::own(std::vector<Offered> offers, Selection which) {
    if (which == Selection::primary && !hasPrimary_) return false;
    auto command = std::make_unique<Command>();
    command->which = which;
    command->offers = std::move(offers);
    auto done = command->done.get_future();
    {
        std::lock_guard lock(mutex_);
        if (!running_) return false;
        queued_.push_back(std::move(command));
    }
    worker_.wake();
    return done.wait_for(kOwnTimeout) == std::future_status::ready && done.get();
}

void DataControl::run() {
    blockBrokenPipe();
    bool lost = false;
    while (!lost) {
        while (!lost && wl_display_prepare_read(display_) != 0) lost = wl_display_dispatch_pending(display_) < 0;
        if (lost) break;
        const bool unsent = wl_display_flush(display_) < 0 && errno == EAGAIN;
        if (worker_.stopping()) {
            wl_display_cancel_read(display_);
            break;
        }
        std::vector<pollfd> fds = {{wl_display_get_fd(display_), static_cast<short>(POLLIN | (unsent ? POLLOUT : 0)), 0},
                                   worker_.wakeEntry()};
        auto next = Clock::time_point::max();
        for (const auto& t : transfers_) {
            fds.push_back({t.fd, POLLOUT, 0});
            next = std::min(next, t.deadline);
        }
        int timeout = -1;
        if (next != Clock::time_point::max()) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(ms + 1, 0, 60'000));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) fds[0].revents = POLLERR;
        if (fds[0].revents & POLLIN) {
            lost = wl_display_read_events(display_) < 0;
        } else {
            wl_display_cancel_read(display_);
            lost = fds[0].revents & (POLLERR | POLLHUP);
        }
        lost = lost || wl_display_dispatch_pending(display_) < 0;
        worker_.takeWakes(fds[1]);
        startCommands();
        const auto now = Clock::now();
        for (auto& t : transfers_) {
            serve(t);
            if (t.fd >= 0 && t.deadline <= now) {
                ::close(t.fd);
                t.fd = -1;
            }
        }
        std::erase_if(transfers_, [](const Transfer& t) { return t.fd < 0; });
    }
    if (lost) log("ERROR: Wayland clipboard lost its connection to the compositor");
    stopServing();
}

void DataControl::stopServing() {
    std::deque<std::unique_ptr<Command>> left;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        left.swap(queued_);
    }
    for (auto& owns : owns_) owns = false;
    for (auto* list : {&left, &awaitingSync_})
        for (auto& command : *list) command->done.set_value(false);
}

void DataControl::startCommands() {
    std::deque<std::unique_ptr<Command>> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(queued_);
    }
    static const SourceListener sourceListener{send, cancelled};
    for (auto& command : taken) {
        if (!device_) {
            command->done.set_value(false);
            continue;
        }
        auto* source = wl_proxy_marshal_flags(manager_, kCreateDataSource, protocol_->source,
                                              wl_proxy_get_version(manager_), 0, nullptr);
        listen(source, &sourceListener, this);
        std::vector<Offered> offered;
        for (auto& offer : command->offers) {
            if (std::any_of(offered.begin(), offered.end(), [&](const Offered& o) { return o.type == offer.type; }))
                continue;
            wl_proxy_marshal_flags(source, kOffer, nullptr, wl_proxy_get_version(source), 0, offer.type.c_str());
            offered.push_back(std::move(offer));
        }
        sources_[source] = std::move(offered);
        wl_proxy_marshal_flags(device_, command->which == Selection::primary ? kSetPrimarySelection : kSetSelection,
                               nullptr, wl_proxy_get_version(device_), 0, source);
        // The compositor has made it the selection, or given it up, by the time it answers.
        command->owner = this;
        command->source = source;
        command->sync = wl_display_sync(display_);
        static const wl_callback_listener syncListener{synced};
        wl_callback_add_listener(command->sync, &syncListener, command.get());
        awaitingSync_.push_back(std::move(command));
    }
}

void DataControl::synced(void* data, wl_callback* callback, std::uint32_t) {
    auto* command = static_cast<Command*>(data);
    wl_callback_destroy(callback);
    auto* self = command->owner;
    auto& queue = self->awaitingSync_;
    const auto it = std::find_if(queue.begin(), queue.end(), [&](const auto& c) { return c.get() == command; });
    if (it == queue.end()) return;
    auto owned = std::move(*it);
    queue.erase(it);
    const bool current = self->sources_.count(owned->source) != 0;
    const auto which = static_cast<std::size_t>(owned->which);
    if (current) self->current_[which] = owned->source;
    self->owns_[which] = current;
    owned->done.set_value(current);
}

void DataControl::send(void* data, wl_proxy* source, const char* type, std::int32_t fd) {
    auto* self = static_cast<DataControl*>(data);
    const auto found = self->sources_.find(source);
    if (found != self->sources_.end())
        for (const auto& offered : found->second)
            if (offered.type == type) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
                self->transfers_.push_back({fd, offered.bytes, 0, Clock::now() + kTransferIdle});
                ++self->answered_;
                if (offered.counted && std::find(self->current_.begin(), self->current_.end(), source) !=
                                           self->current_.end()) {
                    std::lock_guard lock(self->mutex_);
                    ++self->textReads_;
                    self->textRead_.notify_all();
                }
                return;
            }
    ::close(fd);
}

void DataControl::serve(Transfer& t) {
    while (t.fd >= 0) {
        const std::size_t left = t.bytes->size() - t.offset;
        if (left == 0) break;
        const auto n = ::write(t.fd, t.bytes->data() + t.offset, std::min(left, kWriteChunk));
        if (n > 0) {
            t.offset += static_cast<std::size_t>(n);
            t.deadline = Clock::now() + kTransferIdle;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n < 0 && errno == EPIPE) takeBackBrokenPipe();
        break;
    }
    ::close(t.fd);
    t.fd = -1;
}

void DataControl::cancelled(void* data, wl_proxy* source) {
    auto* self = static_cast<DataControl*>(data);
    // Transfers already started keep their bytes.
    self->sources_.erase(source);
    for (std::size_t which = 0; which < self->current_.size(); ++which)
        if (self->current_[which] == source) {
            self->current_[which] = nullptr;
            self->owns_[which] = false;
        }
    destroy(source, kSourceDestroy);
}

void DataControl::dataOffer(void* data, wl_proxy*, wl_proxy* offer) {
    auto* self = static_cast<DataControl*>(data);
    static const OfferListener offerListener{offerType};
    listen(offer, &offerListener, self);
    self->newOffers_[offer];
}

void DataControl::offerType(void* data, wl_proxy* offer, const char* type) {
    auto* self = static_cast<DataControl*>(data);
    const auto found = self->newOffers_.find(offer);
    if (found != self->newOffers_.end()) found->second.push_back(type);
}

void DataControl::selection(void* data, wl_proxy*, wl_proxy* offer) {
    static_cast<DataControl*>(data)->follow(Selection::clipboard, offer);
}

void DataControl::primarySelection(void* data, wl_proxy*, wl_proxy* offer) {
    static_cast<DataControl*>(data)->follow(Selection::primary, offer);
}

void DataControl::follow(Selection which, wl_proxy* offer) {
    std::vector<std::string> types;
    if (offer) {
        const auto found = newOffers_.find(offer);
        if (found != newOffers_.end()) {
            types = std::move(found->second);
            newOffers_.erase(found);
        }
    }
    std::lock_guard lock(mutex_);
    auto& current = selections_[static_cast<std::size_t>(which)];
    if (current.offer && current.offer != offer) destroy(current.offer, kOfferDestroy);
    current.offer = offer;
    current.types = std::move(types);
}

void DataControl::finished(void* data, wl_proxy* device) {
    auto* self = static_cast<DataControl*>(data);
    log("ERROR: Wayland clipboard unavailable: the compositor ended the data-control device");
    {
        std::lock_guard lock(self->mutex_);
        for (auto& current : self->selections_) {
            if (current.offer) destroy(current.offer, kOfferDestroy);
            current = {};
        }
    }
    destroy(device, kDeviceDestroy);
    self->device_ = nullptr;
}

}  // namespace zelvo::linux_platform::wayland
