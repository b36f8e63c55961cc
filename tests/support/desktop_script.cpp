#include "support/desktop_script.h"

#include <sstream>
#include <stdexcept>

#include "support/wait.h"

namespace zelvo::test {

namespace {

// The scripts wait up to 20 s for each piece; this is only for a script that hangs.
constexpr double kStartSeconds = 150;

// The report, empty until it is whole.
std::map<std::string, std::string> readReport(const std::string& text) {
    std::map<std::string, std::string> report;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line == "ready" && !lines.eof()) return report;
        const auto eq = line.find('=');
        if (eq != std::string::npos) report[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return {};
}

}  // namespace

StartedScript startDesktopScript(std::vector<std::string> argv, const Environment& environment,
                                 const std::string& dir) {
    StartedScript started;
    started.script = std::make_unique<Process>(
        std::move(argv), SpawnOptions{environment, dir + "/desktop.out", dir + "/desktop.err"});
    Process& script = *started.script;
    waitUntil([&] { return !(started.report = readReport(script.standardOutput())).empty() || !script.running(); },
              kStartSeconds);
    return started;
}

std::string scriptFailure(Process& script, const std::string& desktop, const std::string& what) {
    script.stop(20);
    std::string detail = script.standardError();
    if (detail.size() > 2000) detail = "..." + detail.substr(detail.size() - 2000);
    return desktop + ": " + what + (detail.empty() ? "" : "; its errors:\n" + detail);
}

std::string makeSpeechFile(const std::string& text, const std::string& basePath) {
    const auto voiced = run({"espeak-ng", "-w", basePath + "-voice.wav", text});
    if (!voiced.ok()) throw std::runtime_error("espeak-ng failed: " + voiced.err);
    const auto converted = run({"sox", basePath + "-voice.wav", "-r", "16000", "-c", "1", "-b", "16", "-e",
                                "signed-integer", basePath + ".wav"});
    if (!converted.ok()) throw std::runtime_error("sox failed: " + converted.err);
    return basePath + ".wav";
}

void playIntoVirtualMicrophone(const std::string& wavPath, const Environment& desktop) {
    const auto played = run({"paplay", "--device=vmic", wavPath}, desktop, 120);
    if (!played.ok()) throw std::runtime_error("paplay failed: " + played.err);
}

}  // namespace zelvo::test
