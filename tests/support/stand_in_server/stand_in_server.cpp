// Stands in for whisper.cpp's whisper-server in tests: accepts the daemon's command line,
// answers POST /inference with whatever the test put into the control directory, and
// records every request it receives there. While a file "hold" is there, it answers no
// inference request: each waits until the file is removed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

volatile std::sig_atomic_t terminated = 0;

void onSigterm(int) { terminated = 1; }

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Tests poll for these files, so they must never see one half written.
void writeFileAtomically(const fs::path& path, const std::string& content) {
    const fs::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << content;
    }
    fs::rename(partial, path);
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string lowercase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

struct Options {
    std::string host;
    int port = 0;
};

// A whole number from 1 up.
bool threadCount(const std::string& text) {
    return !text.empty() && text.size() <= 4 && text[0] != '0' &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

// The daemon's command line, word for word; only host and port may vary, so that tests
// of the stand-in itself need not take the daemon's fixed port, and the thread count,
// which the daemon chooses for the machine.
bool parseArguments(const std::vector<std::string>& args, Options& options) {
    const char* home = std::getenv("HOME");
    if (args.size() != 11 || !home) return false;
    const std::string model = std::string(home) + "/.config/zelvo/models/current.bin";
    if (args[0] != "--host" || args[2] != "--port" || args[4] != "--model" || args[5] != model ||
        args[6] != "--threads" || !threadCount(args[7]) || args[8] != "--no-timestamps" || args[9] != "--language" ||
        args[10] != "auto")
        return false;
    in_addr address{};
    if (::inet_pton(AF_INET, args[1].c_str(), &address) != 1) return false;
    char* end = nullptr;
    const long port = std::strtol(args[3].c_str(), &end, 10);
    if (*end || port <= 0 || port > 65535) return false;
    options.host = args[1];
    options.port = static_cast<int>(port);
    return true;
}

int listenOn(const Options& options) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(options.port));
    ::inet_pton(AF_INET, options.host.c_str(), &address.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        std::fprintf(stderr, "couldn't bind to server socket: hostname=%s port=%d: %s\n", options.host.c_str(),
                     options.port, std::strerror(errno));
        std::exit(1);
    }
    return fd;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

void sendAll(int fd, const std::string& data) {
    for (std::size_t sent = 0; sent < data.size();) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

struct Connection {
    int fd;
    std::string buffer;
    bool continued = false;  // "100 Continue" already sent for the request in the buffer
    std::vector<std::string> held;  // inference requests not answered while held
};

class Server {
public:
    explicit Server(fs::path control) : control_(std::move(control)) {}

    // Handles every complete request in the buffer; false once the peer is gone.
    bool serve(Connection& c) {
        char chunk[65536];
        const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            if (!c.buffer.empty()) std::fprintf(stderr, "connection closed amid a request\n");
            return false;
        }
        c.buffer.append(chunk, static_cast<std::size_t>(n));
        for (;;) {
            const auto end = c.buffer.find("\r\n\r\n");
            if (end == std::string::npos) return true;
            const std::string head = c.buffer.substr(0, end + 2);
            const std::string lowered = lowercase(head);
            std::size_t length = 0;
            if (const auto at = lowered.find("\r\ncontent-length:"); at != std::string::npos)
                length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
            if (!c.continued && lowered.find("\r\nexpect: 100-continue") != std::string::npos) {
                sendAll(c.fd, "HTTP/1.1 100 Continue\r\n\r\n");
                c.continued = true;
            }
            const std::size_t total = end + 4 + length;
            if (c.buffer.size() < total) return true;
            const std::string request = c.buffer.substr(0, total);
            writeFileAtomically(control_ / ("request-" + std::to_string(++requests_) + ".bin"), request);
            if (request.starts_with("POST /inference ") && (!c.held.empty() || fs::exists(control_ / "hold")))
                c.held.push_back(request);
            else
                answer(c.fd, request);
            c.buffer.erase(0, total);
            c.continued = false;
        }
    }

    // Answers what was held once the hold is lifted.
    void answerHeld(Connection& c) {
        if (c.held.empty() || fs::exists(control_ / "hold")) return;
        for (const auto& request : c.held) answer(c.fd, request);
        c.held.clear();
    }

private:
    void answer(int fd, const std::string& request) {
        int status = 404;
        std::string body = "File Not Found";
        if (request.starts_with("POST /inference ")) {
            const std::string chosen = trimmed(readFile(control_ / "status.txt"));
            status = chosen.empty() ? 200 : std::atoi(chosen.c_str());
            body = readFile(control_ / "answer.txt");
        }
        sendAll(fd, "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
                        "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body);
    }

    fs::path control_;
    int requests_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const char* dir = std::getenv("ZELVO_STAND_IN_DIR");
    if (!dir || !*dir) {
        std::fprintf(stderr, "stand-in whisper-server: ZELVO_STAND_IN_DIR is not set\n");
        return 2;
    }
    const fs::path control(dir);
    std::string lines;
    for (const auto& a : args) lines += a + "\n";
    writeFileAtomically(control / "args.txt", lines);
    writeFileAtomically(control / "pid", std::to_string(::getpid()) + "\n");

    Options options;
    if (!parseArguments(args, options)) {
        std::fprintf(stderr, "stand-in whisper-server: unexpected arguments (%zu):\n", args.size());
        for (const auto& a : args) std::fprintf(stderr, "  [%s]\n", a.c_str());
        return 2;
    }

    // Like the real server: a handler, so SIGTERM ends it cleanly with status 0.
    struct sigaction action {};
    action.sa_handler = fs::exists(control / "ignore-sigterm") ? SIG_IGN : onSigterm;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);

    const int listener = listenOn(options);
    std::printf("listening on %s:%d\n", options.host.c_str(), options.port);
    std::fflush(stdout);
    std::fprintf(stderr, "stand-in whisper-server: pid %d, control directory %s\n", ::getpid(), dir);

    Server server(control);
    std::vector<Connection> connections;
    while (!terminated) {
        // An empty file is one still being written.
        if (const std::string code = trimmed(readFile(control / "exit")); !code.empty()) return std::atoi(code.c_str());
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        for (auto& c : connections) {
            server.answerHeld(c);
            fds.push_back({c.fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) connections.push_back({fd, {}});
        }
        // Back to front, so that erasing leaves the indices still to visit intact.
        for (std::size_t i = fds.size() - 1; i > 0; --i) {
            if (!fds[i].revents) continue;
            if (!server.serve(connections[i - 1])) {
                ::close(connections[i - 1].fd);
                connections.erase(connections.begin() + static_cast<long>(i - 1));
            }
        }
    }
    std::printf("shutting down\n");
    return 0;
}
