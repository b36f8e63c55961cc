#pragma once
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace zelvo::test {

// A D-Bus daemon of the test's own, on a socket in a temporary directory, with no
// services to start on demand: nothing answers on it but what the test starts.
class PrivateBus {
public:
    PrivateBus();
    const std::string& address() const { return address_; }
    std::string scratch(const std::string& name) const { return dir_.file(name); }
    // Stops the bus daemon: every connection to it breaks.
    void end() { daemon_->stop(); }

private:
    TempDir dir_;
    std::string address_;
    std::unique_ptr<Process> daemon_;
};

// A stand-in service's process on the bus, once it has printed "ready" (it owns its name
// then); what it is, for the error where it does not start.
std::unique_ptr<Process> startStandIn(const std::vector<std::string>& command, const std::string& busAddress,
                                      const std::string& what);

// The stand-in portal (tests/support/stand_in_portal) on a bus; it owns the portal's name
// when the constructor returns. Version 0: a portal without that interface.
class StandInPortal {
public:
    struct Offers {
        unsigned shortcuts = 2;      // GlobalShortcuts' version
        unsigned remoteDesktop = 0;  // RemoteDesktop's version
        unsigned deviceTypes = 7;    // RemoteDesktop's AvailableDeviceTypes
        unsigned clipboard = 0;      // the Clipboard interface's version
    };
    StandInPortal(const PrivateBus& bus, unsigned version = 2);
    StandInPortal(const PrivateBus& bus, Offers offers);
    // On any bus, its record kept in the file given.
    StandInPortal(std::string busAddress, std::string recordPath, unsigned version = 2);
    StandInPortal(std::string busAddress, std::string recordPath, Offers offers);
    ~StandInPortal();

    // What it was asked so far, one line each (the stand-in's own description lists them:
    // "session PATH", "bind ID DESCRIPTION|TRIGGER", "rd-session PATH", "key PATH ffe1 down", ...).
    std::vector<std::string> asked() const;
    // Waits until a line starting with the prefix has been recorded; the line, or empty.
    std::string waitForAsked(const std::string& prefix, double timeoutSeconds = 10) const;
    // The portal's Activated / Deactivated signals for the shortcut of its latest session.
    void press(const std::string& shortcut = "push-to-talk") const;
    void release(const std::string& shortcut = "push-to-talk") const;
    // Remote desktop: the Starts to come refused (the user declining) or granted; the open
    // session closed, as a desktop revoking it; a keysym the portal will not take.
    void refuseRemoteDesktop(bool refusing) const;
    void closeRemoteDesktopSession() const;
    void rejectKeysym(unsigned keysym) const;
    // Another application on the desktop's clipboard: taking the selection (its silent types
    // never answered), the selection's types as it sees them, reading a type (out: the bytes,
    // ok: all of them came), and reading a type each time the key goes down, as a paste.
    void applicationOwns(const std::vector<std::pair<std::string, std::string>>& served,
                         const std::vector<std::string>& silent = {});
    std::vector<std::string> applicationTypes() const;
    RunResult applicationReads(const std::string& type);
    // What it pasted last: the file pasteOnKey() reads into.
    std::string pasteOnKey(unsigned keysym, const std::string& type);
    // Ends it, as a portal that goes away: its name leaves the bus.
    void vanish();

private:
    void control(const std::string& method, const std::string& shortcut) const;
    RunResult call(const std::string& method, const std::vector<std::string>& arguments) const;
    std::string nextFile();

    std::string busAddress_, record_;
    int files_ = 0;
    std::unique_ptr<Process> process_;
};

}  // namespace zelvo::test
