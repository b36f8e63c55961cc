#include "platform/linux/x11_clipboard.h"

#include <algorithm>
#include <functional>
#include <set>

#include "platform/linux/x11_selection_owner.h"
#include "platform/linux/x11_xcb.h"

namespace zelvo::linux_platform {

namespace x11 {

namespace {

// How long an owner may take to answer, and to hand over the next chunk of a large one.
constexpr auto kAnswerTime = std::chrono::seconds(1);
constexpr auto kWholeTransferTime = std::chrono::seconds(5);

const std::set<std::string> kMetaTargets = {"TARGETS",          "MULTIPLE",        "TIMESTAMP",      "SAVE_TARGETS",
                                            "DELETE",           "INSERT_SELECTION", "INSERT_PROPERTY"};

}  // namespace

// Asks the selection's owner for its data, on the caller's thread.
class SelectionReader {
public:
    explicit SelectionReader(const std::string& display) : conn_(display) {
        if (!conn_.ok() || !conn_.root()) return;
        const auto atoms = conn_.atoms({"CLIPBOARD", "INCR", "UTF8_STRING", "_ZELVO_SELECTION"});
        clipboard_ = atoms[0];
        incr_ = atoms[1];
        utf8_ = atoms[2];
        property_ = atoms[3];
        window_ = conn_.createPropertyWindow();
    }

    bool ok() const { return conn_.ok() && window_; }
    xcb_atom_t utf8() const { return utf8_; }
    xcb_window_t owner() { return conn_.selectionOwner(clipboard_); }

    std::optional<Property> fetch(const std::string& target) {
        const xcb_atom_t atom = conn_.atom(target);
        xcb_delete_property(conn_.get(), window_, property_);
        xcb_convert_selection(conn_.get(), window_, clipboard_, atom, property_, XCB_CURRENT_TIME);
        auto answer = waitFor(
            [&](const xcb_generic_event_t& e) {
                const auto& n = reinterpret_cast<const xcb_selection_notify_event_t&>(e);
                return (e.response_type & 0x7f) == XCB_SELECTION_NOTIFY && n.requestor == window_ &&
                       n.selection == clipboard_ && n.target == atom;
            },
            Clock::now() + kAnswerTime);
        if (!answer) return abandon();
        const xcb_atom_t property = reinterpret_cast<const xcb_selection_notify_event_t&>(*answer).property;
        if (property == XCB_ATOM_NONE) return std::nullopt;
        auto value = readProperty(conn_, window_, property, true);
        if (!value || value->type != incr_) return value;

        // Deleting the INCR property (done by the read) asks for the first chunk.
        Property whole;
        const auto giveUp = Clock::now() + kWholeTransferTime;
        for (;;) {
            auto more = waitFor(
                [&](const xcb_generic_event_t& e) {
                    const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(e);
                    return (e.response_type & 0x7f) == XCB_PROPERTY_NOTIFY && p.window == window_ &&
                           p.atom == property && p.state == XCB_PROPERTY_NEW_VALUE;
                },
                std::min(Clock::now() + kAnswerTime, giveUp));
            if (!more) return abandon();
            auto chunk = readProperty(conn_, window_, property, true);
            if (!chunk) continue;
            whole.type = chunk->type;
            whole.format = chunk->format;
            if (chunk->bytes.empty()) return whole;
            whole.bytes += chunk->bytes;
        }
    }

    // The owner's targets in its order, meta-targets left out; none when it does not say.
    std::optional<std::vector<std::string>> targets() {
        const auto list = fetch("TARGETS");
        if (!list || list->format != 32) return std::nullopt;
        std::vector<std::string> result;
        for (auto& name : conn_.names(words(*list)))
            if (!name.empty() && !kMetaTargets.count(name) &&
                std::find(result.begin(), result.end(), name) == result.end())
                result.push_back(std::move(name));
        return result;
    }

private:
    Event waitFor(const std::function<bool(const xcb_generic_event_t&)>& wanted, Clock::time_point deadline) {
        while (auto event = conn_.nextEvent(deadline))
            if (wanted(*event)) return event;
        return nullptr;
    }

    // An owner that answers after we gave up must not be taken for the answer to a later
    // request: its late reply goes to a window that no longer exists.
    std::optional<Property> abandon() {
        xcb_destroy_window(conn_.get(), window_);
        window_ = conn_.createPropertyWindow();
        return std::nullopt;
    }

    Connection conn_;
    xcb_atom_t clipboard_ = 0, incr_ = 0, utf8_ = 0, property_ = 0;
    xcb_window_t window_ = 0;
};

}  // namespace x11

namespace {

// ISO Latin-1 for the STRING target; characters beyond it become '?'.
std::string latin1(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : lead >> 3 == 30 ? 4 : 0;
        if (length == 0 || i + length > utf8.size()) {
            out += '?';
            ++i;
            continue;
        }
        std::uint32_t code = length == 1 ? lead : lead & (0x7f >> length);
        bool valid = true;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            valid = valid && (next & 0xc0) == 0x80;
            code = code << 6 | (next & 0x3f);
        }
        out += valid && code <= 0xff ? static_cast<char>(code) : '?';
        i += valid ? length : 1;
    }
    return out;
}

}  // namespace

X11Clipboard::X11Clipboard(const std::string& display) {
    auto owner = std::make_unique<x11::SelectionOwner>(display);
    auto reader = std::make_unique<x11::SelectionReader>(display);
    if (owner->connected() && reader->ok()) {
        owner_ = std::move(owner);
        reader_ = std::move(reader);
    }
}

X11Clipboard::~X11Clipboard() = default;

int X11Clipboard::itemCount() {
    std::lock_guard lock(mutex_);
    if (!reader_) return 0;
    const auto owner = reader_->owner();
    if (owner == XCB_WINDOW_NONE) return 0;
    if (owner != owner_->window()) return 1;
    const auto ours = owner_->contents();
    return ours && !ours->empty() ? 1 : 0;
}

std::vector<std::string> X11Clipboard::types(int item) {
    std::lock_guard lock(mutex_);
    labels_.clear();
    if (!reader_ || item != 0) return {};
    const auto owner = reader_->owner();
    if (owner == XCB_WINDOW_NONE) return {};
    // Asking X for our own selection would wait on our own owner thread for nothing.
    if (owner == owner_->window()) {
        std::vector<std::string> result;
        if (const auto ours = owner_->contents())
            for (const auto& served : *ours) result.push_back(served.target);
        return result;
    }
    return reader_->targets().value_or(std::vector<std::string>{});
}

std::optional<std::string> X11Clipboard::data(int item, const std::string& type) {
    std::lock_guard lock(mutex_);
    if (!reader_ || item != 0) return std::nullopt;
    const auto owner = reader_->owner();
    if (owner == XCB_WINDOW_NONE) return std::nullopt;
    if (owner == owner_->window()) {
        const auto ours = owner_->contents();
        if (!ours) return std::nullopt;
        for (const auto& served : *ours)
            if (served.target == type) {
                labels_[type] = {served.type, served.format, served.bytes->size()};
                return *served.bytes;
            }
        return std::nullopt;
    }
    auto value = reader_->fetch(type);
    if (!value) return std::nullopt;
    labels_[type] = {value->type, value->format, value->bytes.size()};
    return std::move(value->bytes);
}

void X11Clipboard::clearContents() {
    std::lock_guard lock(mutex_);
    if (owner_) owner_->own({});
}

void X11Clipboard::setPlainText(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (!owner_) return;
    const auto utf8 = reader_->utf8();
    owner_->own({{"UTF8_STRING", text, utf8},
                 {"text/plain;charset=utf-8", text},
                 {"text/plain", text},
                 {"STRING", latin1(text), XCB_ATOM_STRING},
                 {"TEXT", text, utf8},
                 // KDE's and other clipboard managers keep no history of a "secret".
                 {"x-kde-passwordManagerHint", "secret"}});
}

void X11Clipboard::writeItems(const std::vector<platform::ClipboardItem>& items) {
    std::lock_guard lock(mutex_);
    if (!owner_) return;
    // X11 has one item: the representations of all, the first of each type winning.
    std::vector<x11::Offer> offers;
    for (const auto& item : items)
        for (const auto& [type, bytes] : item.representations) {
            if (std::any_of(offers.begin(), offers.end(), [&](const x11::Offer& o) { return o.target == type; }))
                continue;
            x11::Offer offer{type, bytes};
            const auto label = labels_.find(type);
            if (label != labels_.end() && label->second.size == bytes.size()) {
                offer.type = label->second.type;
                offer.format = label->second.format;
            }
            offers.push_back(std::move(offer));
        }
    owner_->own(std::move(offers));
}

bool X11Clipboard::ownsClipboard() const { return owner_ && owner_->contents() != nullptr; }

std::size_t X11Clipboard::answeredRequests() const { return owner_ ? owner_->answeredRequests() : 0; }

}  // namespace zelvo::linux_platform
