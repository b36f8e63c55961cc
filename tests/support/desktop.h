#pragma once
#include <memory>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace zelvo::test {

struct DesktopOptions {
    bool windowManager = true;
    bool trayHost = true;
    // Without it, children are pointed at a socket nobody serves (and never autospawn one).
    bool soundServer = true;
};

// A private desktop from scripts/headless-desktop.sh: Xvfb, openbox, a tray host and a
// PulseAudio server whose default source is a virtual microphone and whose default sink
// is a separate "speakers" sink. Each piece is ready when the constructor returns; the
// destructor stops them all. Declare it before any process that uses it, so that those go first.
class HeadlessDesktop {
public:
    explicit HeadlessDesktop(DesktopOptions options = {});
    ~HeadlessDesktop();
    HeadlessDesktop(const HeadlessDesktop&) = delete;
    HeadlessDesktop& operator=(const HeadlessDesktop&) = delete;

    const std::string& display() const { return display_; }
    const std::string& home() const { return home_; }
    // A path in the desktop's own temporary directory, for a test's files.
    std::string scratch(const std::string& name) const { return dir_.file(name); }
    // What a child of this desktop needs on top of the inherited environment.
    Environment environment() const;

    // A 16 kHz mono 16-bit WAV of the text, spoken by espeak-ng.
    std::string makeSpeech(const std::string& text);
    // Plays the file into the virtual microphone and returns once it has been played.
    void playIntoMicrophone(const std::string& wavPath);
    void screenshot(const std::string& pngPath);
    // The process that serves the sound server's socket, for a test that stops and
    // continues it; -1 when none does.
    pid_t soundServerPid() const;
    // Kills the sound server outright, as a crash would, and starts it again on the same
    // socket with the same devices; each is done when it returns.
    void killSoundServer();
    void restartSoundServer();
    // Kills the desktop's X server outright, as a crash would: every client's connection
    // breaks (and the script then ends the rest of the desktop).
    void killX();

private:
    [[noreturn]] void fail(const std::string& what);
    // Signals the script and waits for its next report line of this text.
    void tellScript(int signo, const std::string& reportLine);

    DesktopOptions options_;
    TempDir dir_;
    std::string display_, home_, runtime_, pulseServer_;
    std::unique_ptr<Process> script_;
    int speechFiles_ = 0;
};

}  // namespace zelvo::test
