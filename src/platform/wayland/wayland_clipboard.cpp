#include "platform/wayland/wayland_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "core/log.h"
#include "platform/desktop/clipboard_types.h"
#include "platform/desktop/pipe_transfer.h"
#include "platform/wayland/wayland_data_control.h"

namespace zelvo::linux_platform {

namespace {

using wayland::Clock;

}  // namespace

WaylandClipboard::WaylandClipboard(std::string display, bool mirrorPrimary) {
    auto control = std::make_unique<wayland::DataControl>(display);
    if (control->ok()) control_ = std::move(control);
    mirrorPrimary_ = mirrorPrimary && control_ && control_->hasPrimary();
    if (mirrorPrimary && control_ && !mirrorPrimary_)
        log("The compositor's data-control has no primary selection: the transcript is on the clipboard only");
}

WaylandClipboard::~WaylandClipboard() = default;

bool WaylandClipboard::available() { return control_ != nullptr; }

void WaylandClipboard::limitReads(double totalSeconds) {
    std::lock_guard lock(mutex_);
    readDeadline_ =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(totalSeconds));
}

int WaylandClipboard::itemCount() {
    std::lock_guard lock(mutex_);
    if (!control_) return 0;
    const auto types = control_->selectionTypes();
    return types && !selectionDataTypes(*types).empty() ? 1 : 0;
}

std::vector<std::string> WaylandClipboard::types(int item) {
    std::lock_guard lock(mutex_);
    if (!control_ || item != 0) return {};
    return dataTypes(wayland::Selection::clipboard);
}

std::vector<std::string> WaylandClipboard::dataTypes(wayland::Selection which) {
    return selectionDataTypes(control_->selectionTypes(which).value_or(std::vector<std::string>{}));
}

std::optional<std::string> WaylandClipboard::data(int item, const std::string& type) {
    std::lock_guard lock(mutex_);
    if (!control_ || item != 0) return std::nullopt;
    return read(type, wayland::Selection::clipboard);
}

std::optional<std::string> WaylandClipboard::read(const std::string& type, wayland::Selection which) {
    const auto offered = control_->selectionTypes(which);
    if (!offered || std::find(offered->begin(), offered->end(), type) == offered->end()) return std::nullopt;
    if (Clock::now() >= readDeadline_) return std::nullopt;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return std::nullopt;
    const bool asked = control_->receive(type, pipe[1], which);
    auto bytes =
        asked ? readWholePipe(pipe[0], std::min(Clock::now() + kPipeWholeTransferTime, readDeadline_)) : std::nullopt;
    ::close(pipe[0]);
    return bytes;
}

void WaylandClipboard::clearContents() {
    std::lock_guard lock(mutex_);
    if (!control_) return;
    if (savedPrimary_) {
        // Only while the text is still there: a selection made since is the user's own.
        if (control_->owns(wayland::Selection::primary)) offer(*savedPrimary_, false, wayland::Selection::primary);
        savedPrimary_.reset();
    }
    control_->own({});
}

void WaylandClipboard::setPlainText(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (!control_) return;
    const auto representations = plainTextRepresentations(text);
    if (mirrorPrimary_) {
        if (!savedPrimary_) {
            savedPrimary_.emplace();
            for (const auto& type : dataTypes(wayland::Selection::primary))
                if (auto bytes = read(type, wayland::Selection::primary)) savedPrimary_->emplace_back(type, *bytes);
        }
        offer(representations, true, wayland::Selection::primary);
    }
    offer(representations, true, wayland::Selection::clipboard);
}

void WaylandClipboard::writeItems(const std::vector<platform::ClipboardItem>& items) {
    std::lock_guard lock(mutex_);
    if (control_) offer(oneItem(items), false, wayland::Selection::clipboard);
}

void WaylandClipboard::offer(const Representations& representations, bool counted, wayland::Selection which) {
    std::vector<wayland::Offered> offers;
    for (const auto& [type, bytes] : representations)
        offers.push_back({type, std::make_shared<const std::string>(bytes), counted && type != kManagerHintType});
    control_->own(std::move(offers), which);
}

std::uint64_t WaylandClipboard::textReads() { return control_ ? control_->textReads() : 0; }

bool WaylandClipboard::waitForTextRead(std::uint64_t seen, double boundSeconds) {
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(boundSeconds));
    if (control_) return control_->waitForTextRead(seen, deadline);
    std::this_thread::sleep_until(deadline);
    return false;
}

bool WaylandClipboard::ownsClipboard() const { return control_ && control_->owns(); }

bool WaylandClipboard::ownsPrimary() const { return control_ && control_->owns(wayland::Selection::primary); }

std::vector<std::string> WaylandClipboard::primaryTypes() {
    std::lock_guard lock(mutex_);
    if (!control_) return {};
    return dataTypes(wayland::Selection::primary);
}

std::size_t WaylandClipboard::answeredRequests() const { return control_ ? control_->answeredRequests() : 0; }

}  // namespace zelvo::linux_platform
