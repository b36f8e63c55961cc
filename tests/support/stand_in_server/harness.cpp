#include "support/stand_in_server/harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "server/recognition_threads.h"
#include "support/wait.h"

namespace zelvo::test {
namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void put16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(s, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

std::vector<std::string> serverArguments(const std::string& model, int port) {
    // The count the daemon would choose here.
    return {"--host",    "127.0.0.1", "--port", std::to_string(port), "--model", model, "--threads",
            std::to_string(recognitionThreadsFor(systemProcessorFacts()).count), "--no-timestamps", "--language", "auto"};
}

bool accepting(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

bool waitUntilListening(Process& server, int port, double timeoutSeconds) {
    bool listening = false;
    waitUntil([&] { return (listening = accepting(port)) || !server.running(); }, timeoutSeconds);
    return listening;
}

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string toneWave(double seconds) {
    constexpr int kRate = 16000;
    const auto samples = static_cast<std::uint32_t>(seconds * kRate);
    std::string wave = "RIFF";
    put32(wave, 36 + 2 * samples);
    wave += "WAVEfmt ";
    put32(wave, 16);
    put16(wave, 1);  // PCM
    put16(wave, 1);  // mono
    put32(wave, kRate);
    put32(wave, 2 * kRate);
    put16(wave, 2);
    put16(wave, 16);
    wave += "data";
    put32(wave, 2 * samples);
    for (std::uint32_t i = 0; i < samples; ++i)
        put16(wave, static_cast<std::uint16_t>(static_cast<std::int16_t>(
                        std::lround(9000 * std::sin(2 * 3.14159265358979 * 440 * i / kRate)))));
    return wave;
}

std::string inferenceRequest(const std::string& boundary, const std::string& wave,
                             const std::optional<std::string>& language, int port) {
    const std::string dash = "--" + boundary + "\r\n";
    std::string body = dash +
                       "Content-Disposition: form-data; name=\"file\"; filename=\"recording.wav\"\r\n"
                       "Content-Type: audio/wav\r\n\r\n" +
                       wave + "\r\n" + dash + "Content-Disposition: form-data; name=\"response_format\"\r\n\r\ntext\r\n";
    if (language) body += dash + "Content-Disposition: form-data; name=\"language\"\r\n\r\n" + *language + "\r\n";
    body += "--" + boundary + "--\r\n";
    return "POST /inference HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

HttpConnection::HttpConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // A server that hangs fails the test instead of stalling it.
    const timeval limit{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const sockaddr_in address = loopback(port);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

HttpConnection::~HttpConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool HttpConnection::send(const std::string& data) {
    for (std::size_t sent = 0; sent < data.size();) {
        const ssize_t n = fd_ < 0 ? -1 : ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

HttpResponse HttpConnection::receive() {
    const auto fill = [this] {
        char chunk[65536];
        const ssize_t n = fd_ < 0 ? -1 : ::recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
        return n > 0;
    };
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) return {};
    HttpResponse response;
    response.head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    if (response.head.size() < 12 || !response.head.starts_with("HTTP/1.")) return {};
    response.status = std::stoi(response.head.substr(9, 3));
    if (response.status == 100) return response;
    std::string lowered = response.head;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto at = lowered.find("\r\ncontent-length:");
    if (at == std::string::npos) {
        while (fill()) {
        }
        response.body = std::move(buffer_);
        buffer_.clear();
        return response;
    }
    const std::size_t length = std::stoul(response.head.substr(at + 17));
    while (buffer_.size() < length)
        if (!fill()) return {};
    response.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return response;
}

HttpResponse roundTrip(int port, const std::string& request) {
    HttpConnection connection(port);
    if (!connection.send(request)) return {};
    HttpResponse response;
    do response = connection.receive();
    while (response.status == 100);
    return response;
}

}  // namespace zelvo::test
