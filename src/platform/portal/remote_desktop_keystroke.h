#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/keyboard.h"

namespace zelvo::linux_platform {

// What the RemoteDesktop portal on a bus offers: its version and its device types.
struct RemoteDesktopOffer {
    unsigned version = 0;
    std::uint32_t deviceTypes = 0;  // 1 keyboard, 2 pointer, 4 touchscreen
    unsigned clipboard = 0;         // the Clipboard interface's version; 0 none
    bool keyboard() const { return deviceTypes & 1u; }
};

// None when no portal on the bus (empty: the session bus) offers RemoteDesktop. Asked
// without a session and without an event loop, so from any thread.
std::optional<RemoteDesktopOffer> remoteDesktopOffered(const std::string& busAddress = {});

// A chord as keysyms: the modifiers pressed in order, then the key; released in reverse.
struct KeysymChord {
    std::vector<std::uint32_t> modifiers;
    std::uint32_t key = 0;
};

inline constexpr std::uint32_t kKeysymShiftL = 0xffe1, kKeysymControlL = 0xffe3, kKeysymInsert = 0xff63,
                               kKeysymV = 0x76;
// Pastes the clipboard in terminals and in text fields alike: the chord where the desktop
// does not say which application has the focus.
inline const KeysymChord kShiftInsert{{kKeysymShiftL}, kKeysymInsert};
inline const KeysymChord kControlV{{kKeysymControlL}, kKeysymV};

// The paste chord through the desktop's RemoteDesktop portal, for compositors that give
// Zelvo no virtual keyboard (GNOME, KDE Plasma). One session with the keyboard device is
// asked for when this is made, so that a consent dialog comes when Zelvo starts, and kept
// for its life on a thread of its own, with an event loop of its own: the main thread may
// be busy with a dictation. The consent is kept where the portal can (version 2 and later)
// as its restore token, in a file only the user can read, handed back at the next start.
// A session the desktop closes, or lost with the portal, is asked for again at once; a
// refusal is logged once and stays until askAgain(). Keys go as keysyms, so that the
// user's layout chooses the keycodes.
class RemoteDesktopKeystroke : public platform::PasteKeystroke {
public:
    enum class State { asking, open, refused, closed };
    // The session as the portal's other interfaces on it need it: the portal takes calls on
    // a session from the connection that made it alone.
    struct Session {
        std::string connection;  // the bus connection's name, for a QDBusConnection
        std::string handle;      // empty while none is open
        bool clipboard = false;  // the portal enabled its clipboard on it
    };
    struct Options {
        std::string busAddress;  // empty: the session bus
        std::string tokenPath;   // where the restore token is kept; empty: not kept
        KeysymChord chord = kShiftInsert;
        // Asks for the portal's clipboard on each session too.
        bool clipboard = false;
        // Told of each change of the session, on the keystroke's thread, before anything is
        // asked of the portal for it; it must not call the keystroke.
        std::function<void(const Session&)> follow;
        // Runs on the keystroke's thread at each change of state, with the refusal's
        // reason while refused: for what shows the user the desktop's answer.
        std::function<void(State, const std::string& refusal)> stateChanged;
    };
    explicit RemoteDesktopKeystroke(Options options);
    ~RemoteDesktopKeystroke() override;
    RemoteDesktopKeystroke(const RemoteDesktopKeystroke&) = delete;
    RemoteDesktopKeystroke& operator=(const RemoteDesktopKeystroke&) = delete;

    // One chord; whether the portal took every key of it. Waits a moment for a session
    // still being made; asks no dialog itself.
    bool post() override;
    std::string via() const override { return "RemoteDesktop portal"; }

    // Why the desktop refused; none while a session is open or being asked for.
    std::optional<std::string> refusal() const;
    // After a refusal: asks for a session again, with whatever dialog the desktop shows.
    void askAgain();
    // Until a session has started or been refused, for at most the seconds given: whether
    // one is open.
    bool waitUntilSettled(double seconds) const;

    class Worker;

private:
    friend class Worker;

    void setState(State state, std::string handle = {}, std::string refusal = {}, bool clipboard = false);

    const Options options_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    State state_ = State::asking;
    std::string handle_;   // the open session's object path
    std::string refusal_;  // while refused
    std::string reported_;  // the problem of post() last logged
    std::mutex sending_;   // one chord at a time
    Worker* worker_ = nullptr;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace zelvo::linux_platform
