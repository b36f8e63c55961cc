#pragma once
#include <memory>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace zelvo::test {

// A private Wayland desktop from scripts/headless-wayland.sh: sway on its headless backend,
// a session bus, waybar as the tray host and the PulseAudio server with the virtual
// microphone. Each piece answers when the constructor returns; the destructor stops them all.
// Declare it before any process that uses it, so that those go first.
class WaylandDesktop {
public:
    WaylandDesktop();
    ~WaylandDesktop();
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    const std::string& home() const { return home_; }
    // A path in the desktop's own temporary directory, for a test's files.
    std::string scratch(const std::string& name) const { return dir_.file(name); }
    // A path in a directory that sway's own commands (run as another user) may write to.
    std::string shared(const std::string& name) const { return dir_.file("shared/" + name); }
    // What a child of this desktop needs on top of the inherited environment.
    Environment environment() const;

    // Binds the key (sway's bindsym syntax, flags such as --release first) to the command,
    // which sway runs through sh as its own user.
    void bind(const std::string& key, const std::string& command);
    void screenshot(const std::string& pngPath);
    // Kills the compositor outright, as a crash would: every client's connection breaks.
    void killCompositor();

private:
    [[noreturn]] void fail(const std::string& what);

    TempDir dir_;
    std::string home_, wayland_, swaysock_, runtime_, bus_, pulseServer_;
    std::unique_ptr<Process> script_;
};

}  // namespace zelvo::test
