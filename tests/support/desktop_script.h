#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace zelvo::test {

// A headless desktop's script, started and reported ready: it prints lines NAME=value,
// then a line "ready", once each piece answers.
struct StartedScript {
    std::unique_ptr<Process> script;
    // Empty when the script ended, or hung, before its report was whole.
    std::map<std::string, std::string> report;
};

// Starts the script with its output in dir/desktop.out and dir/desktop.err and waits for
// its report.
StartedScript startDesktopScript(std::vector<std::string> argv, const Environment& environment,
                                 const std::string& dir);

// Stops the script and returns the message for its failure, its errors' end appended.
std::string scriptFailure(Process& script, const std::string& desktop, const std::string& what);

// A 16 kHz mono 16-bit WAV of the text, spoken by espeak-ng, written to basePath.wav.
std::string makeSpeechFile(const std::string& text, const std::string& basePath);
// Plays the file into the desktop's virtual microphone and returns once it has been played.
void playIntoVirtualMicrophone(const std::string& wavPath, const Environment& desktop);

}  // namespace zelvo::test
