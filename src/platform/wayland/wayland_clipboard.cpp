#include "platform/wayland/wayland_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/desktop/clipboard_types.h"
#include "platform/desktop/pipe_transfer.h"
#include "platform/wayland/wayland_data_control.h"

namespace zelvo::linux_platform {

namespace {

using wayland::Clock;

}  // namespace

WaylandClipboard::WaylandClipboard(std::string display) {
    auto control = std::make_unique<wayland::DataControl>(display);
    if (control->ok()) control_ = std::move(control);
}

WaylandClipboard::~WaylandClipboard() = default;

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
    return selectionDataTypes(control_->selectionTypes().value_or(std::vector<std::string>{}));
}

std::optional<std::string> WaylandClipboard::data(int item, const std::string& type) {
    std::lock_guard lock(mutex_);
    if (!control_ || item != 0) return std::nullopt;
    const auto offered = control_->selectionTypes();
    if (!offered || std::find(offered->begin(), offered->end(), type) == offered->end()) return std::nullopt;
    if (Clock::now() >= readDeadline_) return std::nullopt;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return std::nullopt;
    const bool asked = control_->receive(type, pipe[1]);
    auto bytes =
        asked ? readWholePipe(pipe[0], std::min(Clock::now() + kPipeWholeTransferTime, readDeadline_)) : std::nullopt;
    ::close(pipe[0]);
    return bytes;
}

void WaylandClipboard::clearContents() {
    std::lock_guard lock(mutex_);
    if (control_) control_->own({});
}

void WaylandClipboard::setPlainText(const std::string& text) { offer(plainTextRepresentations(text), true); }

void WaylandClipboard::writeItems(const std::vector<platform::ClipboardItem>& items) { offer(oneItem(items), false); }

void WaylandClipboard::offer(const std::vector<std::pair<std::string, std::string>>& representations, bool counted) {
    std::lock_guard lock(mutex_);
    if (!control_) return;
    std::vector<wayland::Offered> offers;
    for (const auto& [type, bytes] : representations)
        offers.push_back({type, std::make_shared<const std::string>(bytes), counted && type != kManagerHintType});
    control_->own(std::move(offers));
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

std::size_t WaylandClipboard::answeredRequests() const { return control_ ? control_->answeredRequests() : 0; }

}  // namespace zelvo::linux_platform
