#include "platform/x11/x11_selection_owner.h"

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace zelvo::linux_platform::x11 {

namespace {

constexpr auto kOwnTimeout = std::chrono::seconds(2);
// A requestor that stops taking chunks of an incremental transfer is given up.
constexpr auto kTransferIdle = std::chrono::seconds(5);
constexpr std::size_t kMaxChunk = 256 * 1024;
constexpr std::size_t kGenerationsKept = 4;

void setProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                 std::uint8_t format, const void* data, std::size_t bytes) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, format,
                        static_cast<std::uint32_t>(bytes / (format / 8)), data);
}

void watchWindow(xcb_connection_t* c, xcb_window_t window, std::uint32_t mask) {
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
}

}  // namespace

SelectionOwner::SelectionOwner(const std::string& display) : conn_(display) {
    if (!conn_.ok() || !conn_.root()) return;
    const auto atoms = conn_.atoms({"CLIPBOARD", "TARGETS", "TIMESTAMP", "MULTIPLE", "INCR", "ATOM_PAIR",
                                    "UTF8_STRING", "_ZELVO_TIMESTAMP"});
    selections_[static_cast<std::size_t>(Selection::clipboard)].atom = atoms[0];
    selections_[static_cast<std::size_t>(Selection::primary)].atom = XCB_ATOM_PRIMARY;
    atoms_ = {atoms[1], atoms[2], atoms[3], atoms[4], atoms[5], atoms[6], atoms[7]};
    window_ = conn_.createPropertyWindow();
    // Every property write must fit in one request, whatever BIG-REQUESTS allows.
    const std::size_t maxRequest = std::size_t{xcb_get_maximum_request_length(conn_.get())} * 4;
    chunkBytes_ = std::min(kMaxChunk, maxRequest - 1024) & ~std::size_t{3};
    if (!worker_.ok() || !conn_.ok()) return;
    running_ = true;
    worker_.start("Clipboard", [this] { run(); });
}

SelectionOwner::~SelectionOwner() { worker_.stop(); }

bool SelectionOwner::own(std::vector<Offer> offers, Selection which) {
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

std::uint64_t SelectionOwner::textReads() const {
    std::lock_guard lock(mutex_);
    return textReads_;
}

bool SelectionOwner::waitForTextRead(std::uint64_t seen, Clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    return textRead_.wait_until(lock, deadline, [&] {
        return textReads_ > seen ||
               std::any_of(selections_.begin(), selections_.end(), [](const Owned& s) { return s.timedTextReads > 0; });
    });
}

std::uint64_t SelectionOwner::latestTextReads(Selection which) const {
    std::lock_guard lock(mutex_);
    return selections_[static_cast<std::size_t>(which)].latestTextReads;
}

bool SelectionOwner::waitForLatestTextReads(
    const std::function<bool(std::uint64_t clipboard, std::uint64_t primary)>& done,
    Clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    return textRead_.wait_until(lock, deadline, [&] {
        return done(selections_[static_cast<std::size_t>(Selection::clipboard)].latestTextReads,
                    selections_[static_cast<std::size_t>(Selection::primary)].latestTextReads);
    });
}

std::shared_ptr<const Contents> SelectionOwner::contents(Selection which) const {
    std::lock_guard lock(mutex_);
    return selections_[static_cast<std::size_t>(which)].published;
}

void SelectionOwner::publish(Owned& s, std::shared_ptr<const Contents> contents) {
    std::lock_guard lock(mutex_);
    s.published = std::move(contents);
}

SelectionOwner::Owned* SelectionOwner::ownedFor(xcb_atom_t selection) {
    for (auto& s : selections_)
        if (s.atom == selection) return &s;
    return nullptr;
}

void SelectionOwner::run() {
    xcb_connection_t* c = conn_.get();
    for (;;) {
        // A reply awaited while handling an event can queue further events, which the
        // descriptor would never announce: drain the queue before every poll.
        while (auto* raw = xcb_poll_for_event(c)) {
            Event event(raw);
            handle(*event);
        }
        if (xcb_connection_has_error(c)) break;
        xcb_flush(c);
        if (worker_.stopping()) break;
        int timeout = -1;
        if (!transfers_.empty()) {
            auto next = transfers_.front().deadline;
            for (const auto& t : transfers_) next = std::min(next, t.deadline);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(ms + 1, 0, 60'000));
        }
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, worker_.wakeEntry()};
        ::poll(fds, 2, timeout);
        worker_.takeWakes(fds[1]);
        startCommands();
        expireTransfers();
    }
    std::deque<std::unique_ptr<Command>> left;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        left.swap(queued_);
        for (auto& s : selections_) s.published.reset();
    }
    for (auto* list : {&left, &awaitingTime_})
        for (auto& command : *list) command->done.set_value(false);
}

void SelectionOwner::startCommands() {
    std::deque<std::unique_ptr<Command>> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(queued_);
    }
    for (auto& command : taken) {
        std::vector<std::string> targets;
        for (const auto& offer : command->offers) targets.push_back(offer.target);
        const auto atoms = atomsFor(targets);
        Contents contents;
        std::set<xcb_atom_t> seen;
        for (std::size_t i = 0; i < atoms.size(); ++i) {
            auto& offer = command->offers[i];
            if (atoms[i] == XCB_ATOM_NONE || !seen.insert(atoms[i]).second) continue;
            std::uint8_t format = offer.format;
            if ((format != 8 && format != 16 && format != 32) || offer.bytes.size() % (format / 8) != 0) format = 8;
            contents.push_back({offer.target, atoms[i], offer.type ? offer.type : atoms[i], format,
                                std::make_shared<const std::string>(std::move(offer.bytes)), offer.counted});
        }
        command->contents = std::make_shared<const Contents>(std::move(contents));
        // Owning needs a real server time (ICCCM): an empty append to our own window
        // makes the server report one in a PropertyNotify.
        xcb_change_property(conn_.get(), XCB_PROP_MODE_APPEND, window_, atoms_.timeProperty, XCB_ATOM_INTEGER, 32, 0,
                            nullptr);
        awaitingTime_.push_back(std::move(command));
    }
}

std::vector<xcb_atom_t> SelectionOwner::atomsFor(const std::vector<std::string>& names) {
    std::vector<std::string> missing;
    for (const auto& name : names)
        if (!atomCache_.contains(name)) missing.push_back(name);
    if (!missing.empty()) {
        const auto interned = conn_.atoms(missing);
        for (std::size_t i = 0; i < missing.size(); ++i)
            if (interned[i] != XCB_ATOM_NONE) atomCache_.emplace(missing[i], interned[i]);
    }
    std::vector<xcb_atom_t> atoms;
    for (const auto& name : names) {
        const auto found = atomCache_.find(name);
        atoms.push_back(found == atomCache_.end() ? xcb_atom_t{XCB_ATOM_NONE} : found->second);
    }
    return atoms;
}

void SelectionOwner::finishOwning(xcb_timestamp_t time) {
    if (awaitingTime_.empty()) return;
    auto command = std::move(awaitingTime_.front());
    awaitingTime_.pop_front();
    auto& s = selections_[static_cast<std::size_t>(command->which)];
    xcb_set_selection_owner(conn_.get(), window_, s.atom, time);
    // The server ignores the request when another client took the selection later.
    const bool owned = conn_.selectionOwner(s.atom) == window_;
    if (owned) {
        {
            std::lock_guard lock(mutex_);
            s.timedTextReads = 0;
            s.latestTextReads = 0;
        }
        s.generations.push_back({time, command->contents});
        if (s.generations.size() > kGenerationsKept) s.generations.pop_front();
    } else {
        s.generations.clear();
    }
    publish(s, owned ? command->contents : nullptr);
    command->done.set_value(owned);
}

void SelectionOwner::handle(const xcb_generic_event_t& event) {
    switch (event.response_type & 0x7f) {
    case XCB_PROPERTY_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (e.window == window_ && e.atom == atoms_.timeProperty) {
            finishOwning(e.time);
        } else if (e.state == XCB_PROPERTY_DELETE) {
            bool ended = false;
            for (auto& t : transfers_)
                if (t.window == e.window && t.property == e.atom && !t.ended) ended |= t.ended = sendChunk(t);
            if (ended) {
                std::erase_if(transfers_, [](const Transfer& t) { return t.ended; });
                forget(e.window);
            }
        }
        break;
    }
    case XCB_SELECTION_REQUEST:
        answer(reinterpret_cast<const xcb_selection_request_event_t&>(event));
        break;
    case XCB_SELECTION_CLEAR: {
        const auto& e = reinterpret_cast<const xcb_selection_clear_event_t&>(event);
        // A clear from before our latest taking of the selection may still be queued.
        auto* s = ownedFor(e.selection);
        if (e.owner == window_ && s && !s->generations.empty() && conn_.selectionOwner(s->atom) != window_) {
            s->generations.clear();
            publish(*s, nullptr);
        }
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto window = reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window;
        std::erase_if(transfers_, [&](const Transfer& t) { return t.window == window; });
        break;
    }
    default:
        break;  // errors included: a requestor's window may be gone, which ends nothing here
    }
}

void SelectionOwner::answer(const xcb_selection_request_event_t& request) {
    // Obsolete clients name no property: the target then stands for it.
    const xcb_atom_t property = request.property ? request.property : request.target;
    requestTime_ = request.time;
    // A request from before we took the selection is not ours to answer (ICCCM).
    const Generation* g = nullptr;
    auto* s = ownedFor(request.selection);
    if (s)
        for (auto it = s->generations.rbegin(); !g && it != s->generations.rend(); ++it)
            if (request.time == XCB_CURRENT_TIME || !timeBefore(request.time, it->since)) g = &*it;
    const bool ok =
        g && (request.target == atoms_.multiple
                  ? request.property != XCB_ATOM_NONE && convertMultiple(*s, *g, request.requestor, property)
                  : convert(*s, *g, request.requestor, request.target, property));
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = ok ? property : xcb_atom_t{XCB_ATOM_NONE};
    char buffer[32] = {};
    static_assert(sizeof notify <= sizeof buffer);
    std::memcpy(buffer, &notify, sizeof notify);
    xcb_send_event(conn_.get(), false, request.requestor, XCB_EVENT_MASK_NO_EVENT, buffer);
    xcb_flush(conn_.get());
    if (ok && request.target != atoms_.targets && request.target != atoms_.timestamp) ++answered_;
}

bool SelectionOwner::convert(Owned& s, const Generation& g, xcb_window_t requestor, xcb_atom_t target,
                             xcb_atom_t property) {
    xcb_connection_t* c = conn_.get();
    if (target == atoms_.targets) {
        std::vector<xcb_atom_t> list{atoms_.targets, atoms_.timestamp, atoms_.multiple};
        for (const auto& s : *g.contents) list.push_back(s.atom);
        setProperty(c, requestor, property, XCB_ATOM_ATOM, 32, list.data(), list.size() * 4);
        return true;
    }
    if (target == atoms_.timestamp) {
        setProperty(c, requestor, property, XCB_ATOM_INTEGER, 32, &g.since, 4);
        return true;
    }
    const auto& contents = *g.contents;
    const auto served = std::find_if(contents.begin(), contents.end(), [&](const Served& s) { return s.atom == target; });
    if (served == contents.end()) return false;
    if (served->counted && &g == &s.generations.back()) {
        std::lock_guard lock(mutex_);
        ++(requestTime_ != XCB_CURRENT_TIME && timeBefore(g.since, requestTime_) ? s.timedTextReads : textReads_);
        ++s.latestTextReads;
        textRead_.notify_all();
    }
    const auto& bytes = *served->bytes;
    if (bytes.size() <= chunkBytes_) {
        setProperty(c, requestor, property, served->type, served->format, bytes.data(), bytes.size());
        return true;
    }
    // Too large for one request: the INCR protocol, driven by the requestor deleting
    // each chunk. Its window must be watched before it hears of the transfer.
    watchWindow(c, requestor, XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    std::erase_if(transfers_, [&](const Transfer& t) { return t.window == requestor && t.property == property; });
    const auto lowerBound = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 0xffffffffu));
    setProperty(c, requestor, property, atoms_.incr, 32, &lowerBound, 4);
    transfers_.push_back({requestor, property, served->type, served->format, served->bytes, 0, false,
                          Clock::now() + kTransferIdle});
    return true;
}

bool SelectionOwner::convertMultiple(Owned& s, const Generation& g, xcb_window_t requestor, xcb_atom_t property) {
    const auto list = readProperty(conn_, requestor, property, false);
    if (!list) return false;
    auto pairs = words(*list);
    pairs.resize(pairs.size() / 2 * 2);
    bool refused = false;
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
        if (pairs[i] == atoms_.multiple || pairs[i + 1] == XCB_ATOM_NONE || !convert(s, g, requestor, pairs[i], pairs[i + 1])) {
            pairs[i + 1] = XCB_ATOM_NONE;
            refused = true;
        }
    }
    // Refused conversions are reported by replacing their property with None.
    if (refused) setProperty(conn_.get(), requestor, property, atoms_.atomPair, 32, pairs.data(), pairs.size() * 4);
    return true;
}

bool SelectionOwner::sendChunk(Transfer& t) {
    const std::size_t unit = t.format / 8;
    std::size_t n = std::min(chunkBytes_, t.bytes->size() - t.offset);
    n -= n % unit;
    // The empty chunk after the last one ends the transfer.
    setProperty(conn_.get(), t.window, t.property, t.type, t.format, t.bytes->data() + t.offset, n);
    t.offset += n;
    t.deadline = Clock::now() + kTransferIdle;
    return n == 0;
}

void SelectionOwner::forget(xcb_window_t window) {
    if (window != window_ &&
        std::none_of(transfers_.begin(), transfers_.end(), [&](const Transfer& t) { return t.window == window; }))
        watchWindow(conn_.get(), window, 0);
}

void SelectionOwner::expireTransfers() {
    const auto now = Clock::now();
    std::set<xcb_window_t> windows;
    for (const auto& t : transfers_)
        if (t.deadline <= now) windows.insert(t.window);
    std::erase_if(transfers_, [&](const Transfer& t) { return t.deadline <= now; });
    for (auto window : windows) forget(window);
}

}  // namespace zelvo::linux_platform::x11
