#include "support/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace zelvo::test {

namespace {

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

std::string reason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 416: return "Range Not Satisfiable";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

bool sendAll(int fd, const std::string& data) {
    for (std::size_t done = 0; done < data.size();) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Appends what arrives to buffer; false on end of stream or error.
bool receiveMore(int fd, std::string& buffer) {
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    const auto e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

bool parseHead(const std::string& head, Request& request) {
    std::size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const auto sp1 = first.find(' '), sp2 = first.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) return false;
    request.method = first.substr(0, sp1);
    request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    while (lineEnd != std::string::npos && lineEnd + 2 < head.size()) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = trim(line.substr(0, colon)), value = trim(line.substr(colon + 1));
        auto [it, fresh] = request.headers.emplace(name, value);
        if (!fresh) it->second += ", " + value;
    }
    return true;
}

}  // namespace

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

Response notFound(const Request&) { return Response{404, {}, {}, 0, false}; }

void writeEndlessFile(const std::string& path, const std::string& head) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << head;
    std::filesystem::resize_file(path, std::uintmax_t{64} << 30);
}

Response serveResource(const Request& request, const Resource& resource) {
    Response response;
    std::uint64_t size = resource.body.size();
    if (!resource.file.empty()) {
        struct stat status;
        if (::stat(resource.file.c_str(), &status) != 0) return notFound(request);
        size = static_cast<std::uint64_t>(status.st_size);
        response.bodyFile = resource.file;
    } else {
        response.body = resource.body;
    }
    response.headers["Accept-Ranges"] = "bytes";
    if (!resource.etag.empty()) response.headers["ETag"] = resource.etag;
    if (!resource.lastModified.empty()) response.headers["Last-Modified"] = resource.lastModified;

    const auto range = request.headers.find("Range");
    const auto ifRange = request.headers.find("If-Range");
    const bool current = ifRange == request.headers.end() ||
                         (!ifRange->second.empty() &&
                          (ifRange->second == resource.etag || ifRange->second == resource.lastModified));
    unsigned long long first = 0, last = 0;
    const int fields = range == request.headers.end()
                           ? 0
                           : std::sscanf(range->second.c_str(), "bytes=%llu-%llu", &first, &last);
    if (fields < 1 || !current) return response;
    if (first >= size) {
        response.status = 416;
        response.headers["Content-Range"] = "bytes */" + std::to_string(size);
        response.body.clear();
        response.bodyFile.clear();
        return response;
    }
    if (fields < 2 || last >= size) last = size - 1;
    response.status = 206;
    response.headers["Content-Range"] =
        "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
    if (response.bodyFile.empty()) {
        response.body = response.body.substr(first, last - first + 1);
    } else {
        response.bodyOffset = first;
        response.bodyLength = last - first + 1;
    }
    return response;
}

HttpServer::HttpServer(Handler handler, int port) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 64) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wakeFds_, O_CLOEXEC) != 0) {
        const std::string why = std::strerror(errno);
        if (listenFd_ >= 0) ::close(listenFd_);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why);
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpServer::~HttpServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    }
    stopped_.notify_all();
    [[maybe_unused]] const ssize_t n = ::write(wakeFds_[1], "x", 1);
    acceptor_.join();
    for (auto& connection : connections_) connection.join();
    ::close(listenFd_);
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
}

std::unique_ptr<HttpServer> HttpServer::onWhisperPort(Handler handler) {
    return std::make_unique<HttpServer>(std::move(handler), kWhisperPort);
}

std::string HttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<Request> HttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void HttpServer::setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void HttpServer::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        openFds_.push_back(fd);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

bool HttpServer::pause(double seconds) {
    std::unique_lock lock(mutex_);
    return !stopped_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_.load(); });
}

void HttpServer::serve(int fd) {
    std::string buffer;
    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos && buffer.size() < kMaxHeaderBytes)
        if (!receiveMore(fd, buffer)) break;

    Request request;
    Response response;
    if (headEnd == std::string::npos || !parseHead(buffer.substr(0, headEnd + 2), request)) {
        response.status = 400;
    } else if (request.headers.count("Transfer-Encoding")) {
        response.status = 501;  // only bodies with a Content-Length are understood
    } else {
        const auto expect = request.headers.find("Expect");
        if (expect != request.headers.end() && ::strcasecmp(expect->second.c_str(), "100-continue") == 0)
            sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
        const auto length = request.headers.find("Content-Length");
        const std::size_t bodyLength = length == request.headers.end() ? 0 : std::strtoul(length->second.c_str(), nullptr, 10);
        request.body = buffer.substr(headEnd + 4);
        while (request.body.size() < bodyLength && receiveMore(fd, request.body)) {
        }
        request.body.resize(std::min(request.body.size(), bodyLength));
        response = answer(request);
    }

    if (response.raw && !response.dropConnection) {
        sendAll(fd, *response.raw);
    } else if (!response.dropConnection) {
        std::uint64_t length = response.body.size();
        if (!response.bodyFile.empty()) {
            struct stat status;
            const std::uint64_t size = ::stat(response.bodyFile.c_str(), &status) == 0 ? status.st_size : 0;
            length = response.bodyLength.value_or(size > response.bodyOffset ? size - response.bodyOffset : 0);
        }
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
        if (!response.headers.count("Content-Length") && !response.withoutLength)
            response.headers["Content-Length"] = std::to_string(length);
        response.headers["Connection"] = "close";
        for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
        if (sendAll(fd, head + "\r\n")) sendBody(fd, response, length);
    }
    std::lock_guard lock(mutex_);
    openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

// In pieces, so that a pause or a cut falls where it is asked for; a file goes straight
// from the page cache to the socket.
void HttpServer::sendBody(int fd, const Response& response, std::uint64_t length) {
    const int file = response.bodyFile.empty() ? -1 : ::open(response.bodyFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (!response.bodyFile.empty() && file < 0) return;
    // sendfile has no MSG_NOSIGNAL: a client that has gone raises SIGPIPE, which this
    // thread keeps pending and takes back.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    if (file >= 0) pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const std::uint64_t end = std::min(length, response.cutAfter.value_or(length));
    off_t offset = static_cast<off_t>(response.bodyOffset);
    std::uint64_t sent = 0;
    while (sent < end) {
        std::uint64_t piece = std::min<std::uint64_t>(end - sent, 1 << 20);
        if (response.pauseEvery) piece = std::min(piece, response.pauseEvery - sent % response.pauseEvery);
        bool ok;
        if (file >= 0) {
            const ssize_t n = ::sendfile(fd, file, &offset, piece);
            ok = n > 0;
            if (ok) piece = static_cast<std::uint64_t>(n);
        } else {
            ok = sendAll(fd, response.body.substr(sent, piece));
        }
        if (!ok) break;
        sent += piece;
        if (response.pauseEvery && sent % response.pauseEvery == 0 && sent < end && !pause(response.pauseSeconds))
            break;
        bool stopped = false;
        while (response.holdWhile && sent < end && response.holdWhile(sent))
            if ((stopped = !pause(0.05))) break;
        if (stopped) break;
    }
    if (file >= 0) {
        ::close(file);
        const timespec none{};
        while (::sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
        }
    }
}

Response HttpServer::answer(const Request& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        handler = handler_;
    }
    Response response = handler(request);
    if (response.delaySeconds > 0 && !pause(response.delaySeconds)) response.dropConnection = true;
    return response;
}

}  // namespace zelvo::test
