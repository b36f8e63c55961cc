#pragma once
#include <memory>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace zelvo::test {

// A private GNOME or KDE Plasma desktop from scripts/headless-gnome.sh or scripts/headless-kde.sh:
// the real compositor (mutter, KWin) with XWayland, a session bus with the desktop's own portals,
// the accessibility bus, a test keyboard and the PulseAudio server with the virtual microphone.
// Each piece answers when the constructor returns; the destructor stops them all. Declare it
// before any process that uses it, so that those go first.
class FullDesktop {
public:
    // GnomeShell: the whole shell (gnome-shell --headless) in place of bare mutter.
    enum class Kind { Gnome, GnomeShell, Kde };

    explicit FullDesktop(Kind kind);
    ~FullDesktop();
    FullDesktop(const FullDesktop&) = delete;
    FullDesktop& operator=(const FullDesktop&) = delete;

    Kind kind() const { return kind_; }
    bool gnome() const { return kind_ != Kind::Kde; }
    const std::string& home() const { return home_; }
    std::string scratch(const std::string& name) const { return dir_.file(name); }
    // What a child of this desktop needs on top of the inherited environment; GTK applications
    // join the accessibility bus.
    Environment environment() const;

    // One command to the desktop's keyboard (scripts/desktop-keyboard.py: "text WORDS",
    // "key NAME", "combo Control_L+v", "press NAME", "release NAME"); returns once it is typed.
    void type(const std::string& command) const;
    // Whether a widget of the application (its accessible name, e.g. "zenity") has the keyboard
    // focus within the time.
    bool waitForFocus(const std::string& application, double timeoutSeconds = 30) const;
    // Whether the application's focused widget holds exactly the text within the time.
    bool waitForText(const std::string& application, const std::string& text, double timeoutSeconds = 30) const;
    // Approves GNOME's RemoteDesktop consent dialog as a person would click it, once it shows
    // within the time; false when none came.
    bool allowRemoteDesktop(double timeoutSeconds = 30) const;
    // Declines it: its Cancel pressed.
    bool declineRemoteDesktop(double timeoutSeconds = 30) const;
    // Presses a push button on the screen by its title, of whichever application; false when
    // none showed within the time.
    bool press(const std::string& button, double timeoutSeconds = 30) const;
    // Whether no push button of that title is on the screen within the time.
    bool waitForNoButton(const std::string& button, double timeoutSeconds = 30) const;
    // A GTK entry (zenity, native on Wayland) once it has the keyboard focus; none, with the
    // failure added, when it never gets it. zenity prints what it holds once Return is pressed.
    std::unique_ptr<Process> focusedEntry(double timeoutSeconds = 30) const;
    // What the entry printed once Return was pressed in it; empty, with the failure added,
    // when it did not take it.
    static std::string takenEntry(Process& entry, double timeoutSeconds = 30);
    // Kills xdg-desktop-portal outright, as a crash would: every portal session ends.
    void killPortal();
    // Starts it again; it offers RemoteDesktop when this returns.
    void restartPortal();

private:
    [[noreturn]] void fail(const std::string& what);
    void signalScript(int signo, const std::string& answer);

    Kind kind_;
    TempDir dir_;
    std::string home_, wayland_, display_, xauthority_, runtime_, bus_, currentDesktop_, pulseServer_, keyboard_;
    std::unique_ptr<Process> script_;
    std::size_t answers_ = 0;
};

// A RemoteDesktop portal session of a client of the test's own, with only the keyboard:
// scripts/desktop-keyboard.py portal, fed through a pipe.
class PortalKeyboard {
public:
    explicit PortalKeyboard(const FullDesktop& desktop);
    ~PortalKeyboard();
    PortalKeyboard(const PortalKeyboard&) = delete;
    PortalKeyboard& operator=(const PortalKeyboard&) = delete;

    // Whether the portal started the session within the time.
    bool waitStarted(double timeoutSeconds = 30);
    // A command as FullDesktop::type takes it, sent with NotifyKeyboardKeysym.
    void type(const std::string& command);
    // Whether the commands given so far have all been sent within the time.
    bool waitSent(double timeoutSeconds = 30);
    std::string output() const;

private:
    int input_ = -1;
    std::size_t sent_ = 0;
    std::unique_ptr<Process> client_;
};

}  // namespace zelvo::test
