#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clipboard.h"
#include "platform/portal/remote_desktop_keystroke.h"

namespace zelvo::linux_platform {

// The clipboard through the desktop portal's Clipboard interface (GNOME 46 and later, KDE
// Plasma 6), on the remote desktop session of the paste keystroke: one consent for both,
// and it follows that session as it is made again. Its selection is one item. Other
// applications' requests for ours are answered by a thread of its own, whatever the
// caller's thread is doing; reads ask the portal for the current owner's data through a
// pipe. Until a session with its clipboard enabled is open it reads as empty and offers
// nothing.
class PortalClipboard : public platform::Clipboard {
public:
    PortalClipboard();
    ~PortalClipboard() override;
    PortalClipboard(const PortalClipboard&) = delete;
    PortalClipboard& operator=(const PortalClipboard&) = delete;

    // For RemoteDesktopKeystroke::Options::follow; this must outlive the keystroke.
    void follow(const RemoteDesktopKeystroke::Session& session);

    void limitReads(double totalSeconds) override;
    int itemCount() override;
    std::vector<std::string> types(int item) override;
    std::optional<std::string> data(int item, const std::string& type) override;
    // Gives up our selection; another application's the portal lets no one clear.
    void clearContents() override;
    void setPlainText(const std::string& text) override;
    void writeItems(const std::vector<platform::ClipboardItem>& items) override;
    std::uint64_t textReads() override;
    bool waitForTextRead(std::uint64_t seen, double boundSeconds) override;

    // Whether the session owns the selection, as far as the portal has said.
    bool ownsClipboard() const;
    // Until a session with its clipboard enabled is open, for at most the seconds given:
    // whether one is.
    bool waitUntilEnabled(double seconds) const;

    class Server;

private:
    struct Offered {
        std::string type;
        std::shared_ptr<const std::string> bytes;
        bool counted = false;
    };
    friend class Server;

    void offer(const std::vector<std::pair<std::string, std::string>>& representations, bool counted);
    // Whether the selection heard of last is the open session's: its types are known.
    bool selectionKnown() const;  // with the mutex held

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    RemoteDesktopKeystroke::Session session_;  // guarded
    std::string listening_;                    // the connection whose signals come here
    // The selection as the portal last told it: for which session, its types, whether ours.
    std::string heardFor_;
    std::vector<std::string> types_;
    bool ours_ = false;
    std::vector<Offered> offered_;  // what we answer transfers with
    std::uint64_t textReads_ = 0;
    std::chrono::steady_clock::time_point readDeadline_ = std::chrono::steady_clock::time_point::max();
    std::mutex reading_;  // the portal reads one selection at a time for a session

    Server* server_ = nullptr;
    std::thread thread_;
};

}  // namespace zelvo::linux_platform
