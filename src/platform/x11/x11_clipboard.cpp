#include "platform/x11/x11_clipboard.h"

#include <thread>

#include "platform/desktop/clipboard_types.h"
#include "platform/x11/x11_selection_owner.h"
#include "platform/x11/x11_selection_reader.h"

namespace zelvo::linux_platform {

X11Clipboard::X11Clipboard(const std::string& display, bool mirrorPrimary, bool desktopCopies)
    : desktopCopies_(desktopCopies) {
    auto owner = std::make_unique<x11::SelectionOwner>(display);
    auto reader = std::make_unique<x11::SelectionReader>(display);
    if (owner->connected() && reader->ok()) {
        owner_ = std::move(owner);
        reader_ = std::move(reader);
        if (mirrorPrimary) {
            primaryReader_ = std::make_unique<x11::SelectionReader>(display, "PRIMARY");
            if (!primaryReader_->ok()) primaryReader_.reset();
        }
    }
}

X11Clipboard::~X11Clipboard() = default;

bool X11Clipboard::available() { return owner_ != nullptr; }

void X11Clipboard::limitReads(double totalSeconds) {
    std::lock_guard lock(mutex_);
    readDeadline_ = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(totalSeconds));
}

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
    return reader_->targets(readDeadline_).value_or(std::vector<std::string>{});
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
    auto value = reader_->fetch(type, readDeadline_);
    if (!value) return std::nullopt;
    labels_[type] = {value->type, value->format, value->bytes.size()};
    return std::move(value->bytes);
}

void X11Clipboard::clearContents() {
    std::lock_guard lock(mutex_);
    if (!owner_) return;
    if (savedPrimary_) {
        // Only while the text is still there: a selection made since is the user's own.
        if (owner_->contents(x11::Selection::primary)) owner_->own(std::move(*savedPrimary_), x11::Selection::primary);
        savedPrimary_.reset();
    }
    owner_->own({});
}

std::vector<x11::Offer> X11Clipboard::readPrimary() {
    std::vector<x11::Offer> saved;
    const auto owner = primaryReader_->owner();
    if (owner == XCB_WINDOW_NONE) return saved;
    if (owner == owner_->window()) {
        if (const auto ours = owner_->contents(x11::Selection::primary))
            for (const auto& served : *ours) saved.push_back({served.target, *served.bytes, served.type, served.format});
        return saved;
    }
    for (const auto& target : primaryReader_->targets(readDeadline_).value_or(std::vector<std::string>{}))
        if (auto value = primaryReader_->fetch(target, readDeadline_))
            saved.push_back({target, std::move(value->bytes), value->type, value->format});
    return saved;
}

void X11Clipboard::setPlainText(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (!owner_) return;
    const auto utf8 = reader_->utf8();
    std::vector<x11::Offer> offers;
    for (auto& [target, bytes] : plainTextRepresentations(text)) {
        x11::Offer offer{target, std::move(bytes)};
        offer.counted = target != kManagerHintType;
        if (target == "UTF8_STRING" || target == "TEXT") offer.type = utf8;
        if (target == "STRING") offer.type = XCB_ATOM_STRING;
        offers.push_back(std::move(offer));
    }
    if (primaryReader_) {
        if (!savedPrimary_) savedPrimary_ = readPrimary();
        owner_->own(offers, x11::Selection::primary);
    }
    owner_->own(std::move(offers));
}

void X11Clipboard::writeItems(const std::vector<platform::ClipboardItem>& items) {
    std::lock_guard lock(mutex_);
    if (!owner_) return;
    std::vector<x11::Offer> offers;
    for (auto& [type, bytes] : oneItem(items)) {
        x11::Offer offer{type, std::move(bytes)};
        // Served back with the property type and format it was read with.
        const auto label = labels_.find(type);
        if (label != labels_.end() && label->second.size == offer.bytes.size()) {
            offer.type = label->second.type;
            offer.format = label->second.format;
        }
        offers.push_back(std::move(offer));
    }
    owner_->own(std::move(offers));
}

std::uint64_t X11Clipboard::pasteReads(std::uint64_t clipboard, std::uint64_t primary) const {
    return primary + (clipboard > 0 ? clipboard - 1 : 0);
}

std::uint64_t X11Clipboard::textReads() {
    if (!owner_) return 0;
    if (!desktopCopies_) return owner_->textReads();
    return pasteReads(owner_->latestTextReads(x11::Selection::clipboard),
                      owner_->latestTextReads(x11::Selection::primary));
}

bool X11Clipboard::waitForTextRead(std::uint64_t seen, double boundSeconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(boundSeconds));
    if (owner_ && desktopCopies_)
        return owner_->waitForLatestTextReads(
            [&](std::uint64_t clipboard, std::uint64_t primary) { return pasteReads(clipboard, primary) > seen; },
            deadline);
    if (owner_) return owner_->waitForTextRead(seen, deadline);
    std::this_thread::sleep_until(deadline);
    return false;
}

bool X11Clipboard::ownsClipboard() const { return owner_ && owner_->contents() != nullptr; }

bool X11Clipboard::ownsPrimary() const { return owner_ && owner_->contents(x11::Selection::primary) != nullptr; }

std::size_t X11Clipboard::answeredRequests() const { return owner_ ? owner_->answeredRequests() : 0; }

}  // namespace zelvo::linux_platform
