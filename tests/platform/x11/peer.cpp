#include "peer.h"

#include <sys/stat.h>

#include <sstream>
#include <stdexcept>

#include "support/temp_dir.h"
#include "support/wait.h"

namespace zelvo::test {

RunResult Peer::peer(std::vector<std::string> args) {
    args.insert(args.begin(), ZELVO_X11_PEER);
    return run(std::move(args), desktop_.environment(), 20);
}

std::unique_ptr<Process> Peer::own(const std::vector<std::string>& targets) {
    std::vector<std::string> argv{ZELVO_X11_PEER, "own"};
    argv.insert(argv.end(), targets.begin(), targets.end());
    SpawnOptions options;
    options.environment = desktop_.environment();
    auto process = std::make_unique<Process>(argv, options);
    if (!waitUntil([&] { return process->standardOutput().find("ready\n") != std::string::npos || !process->running(); },
                   10) ||
        !process->running())
        throw std::runtime_error("the peer did not take the clipboard: " + process->standardError());
    return process;
}

std::map<std::string, Peer::Got> Peer::get(const std::vector<std::string>& targets, bool multiple, std::uint32_t time) {
    const std::string dir = desktop_.scratch("got-" + std::to_string(++gets_));
    ::mkdir(dir.c_str(), 0700);
    std::vector<std::string> args{"get"};
    if (multiple) args.push_back("--multiple");
    if (time) args.insert(args.end(), {"--time", std::to_string(time)});
    args.push_back(dir);
    args.insert(args.end(), targets.begin(), targets.end());
    const auto result = peer(args);
    if (!result.ok()) throw std::runtime_error("peer get failed: " + result.err);
    std::map<std::string, Got> got;
    std::istringstream lines(result.out);
    std::string line;
    // One line a target, in order; its bytes are in a file named by its place.
    for (int index = 0; std::getline(lines, line); ++index) {
        const auto space = line.find(' ');
        got[line.substr(0, space)] = {line.substr(space + 1), readFile(dir + "/" + std::to_string(index))};
    }
    return got;
}

std::string Peer::activeClass() { return peer({"active-class"}).out; }

bool Peer::windowManagerReady() { return peer({"wm-ready"}).ok(); }

std::string Peer::file(const std::string& name, const std::string& content) {
    const std::string path = desktop_.scratch(name);
    writeFile(path, content);
    return path;
}

}  // namespace zelvo::test
