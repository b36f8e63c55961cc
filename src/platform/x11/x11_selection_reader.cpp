#include "platform/x11/x11_selection_reader.h"

#include <algorithm>

#include "platform/desktop/clipboard_types.h"

namespace zelvo::linux_platform::x11 {

namespace {

// How long an owner may take to answer, and to hand over the next chunk of a large one.
constexpr auto kAnswerTime = std::chrono::seconds(1);
constexpr auto kWholeTransferTime = std::chrono::seconds(5);

}  // namespace

SelectionReader::SelectionReader(const std::string& display, const std::string& selection) : conn_(display) {
    if (!conn_.ok() || !conn_.root()) return;
    const auto atoms = conn_.atoms({selection, "INCR", "UTF8_STRING", "_ZELVO_SELECTION"});
    selection_ = atoms[0];
    incr_ = atoms[1];
    utf8_ = atoms[2];
    property_ = atoms[3];
    window_ = conn_.createPropertyWindow();
}

std::optional<Property> SelectionReader::fetch(const std::string& target, Clock::time_point deadline) {
    if (Clock::now() >= deadline) return std::nullopt;
    const xcb_atom_t atom = conn_.atom(target);
    xcb_delete_property(conn_.get(), window_, property_);
    xcb_convert_selection(conn_.get(), window_, selection_, atom, property_, XCB_CURRENT_TIME);
    auto answer = waitFor(
        [&](const xcb_generic_event_t& e) {
            const auto& n = reinterpret_cast<const xcb_selection_notify_event_t&>(e);
            return (e.response_type & 0x7f) == XCB_SELECTION_NOTIFY && n.requestor == window_ &&
                   n.selection == selection_ && n.target == atom;
        },
        std::min(Clock::now() + kAnswerTime, deadline));
    if (!answer) return abandon();
    const xcb_atom_t property = reinterpret_cast<const xcb_selection_notify_event_t&>(*answer).property;
    if (property == XCB_ATOM_NONE) return std::nullopt;
    auto value = readProperty(conn_, window_, property, true);
    if (!value || value->type != incr_) return value;

    // Deleting the INCR property (done by the read) asks for the first chunk.
    Property whole;
    const auto giveUp = std::min(Clock::now() + kWholeTransferTime, deadline);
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

std::optional<std::vector<std::string>> SelectionReader::targets(Clock::time_point deadline) {
    const auto list = fetch("TARGETS", deadline);
    if (!list || list->format != 32) return std::nullopt;
    std::vector<std::string> result;
    for (auto& name : conn_.names(words(*list)))
        if (!name.empty() && !isMetaType(name) && std::find(result.begin(), result.end(), name) == result.end())
            result.push_back(std::move(name));
    return result;
}

Event SelectionReader::waitFor(const std::function<bool(const xcb_generic_event_t&)>& wanted,
                               Clock::time_point deadline) {
    while (auto event = conn_.nextEvent(deadline))
        if (wanted(*event)) return event;
    return nullptr;
}

// An owner that answers after we gave up must not be taken for the answer to a later
// request: its late reply goes to a window that no longer exists.
std::optional<Property> SelectionReader::abandon() {
    xcb_destroy_window(conn_.get(), window_);
    window_ = conn_.createPropertyWindow();
    return std::nullopt;
}

}  // namespace zelvo::linux_platform::x11
