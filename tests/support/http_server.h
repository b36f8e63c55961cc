#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelvo::test {

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::map<std::string, std::string, CaseInsensitiveLess>;

struct Request {
    std::string method;
    std::string target;  // the path with its query
    Headers headers;
    std::string body;
};

struct Response {
    int status = 200;
    Headers headers;
    std::string body;
    double delaySeconds = 0;      // waited before answering (cut short when the server stops)
    bool dropConnection = false;  // close without answering
    // The body streamed from this file instead: bodyLength bytes from bodyOffset on, or
    // all the rest.
    std::string bodyFile;
    std::uint64_t bodyOffset = 0;
    std::optional<std::uint64_t> bodyLength;
    bool withoutLength = false;  // no Content-Length: the body ends where the connection does
    std::optional<std::uint64_t> cutAfter;  // the connection closes after this many body bytes
    // A pause of pauseSeconds after every pauseEvery body bytes (cut short when the
    // server stops).
    std::uint64_t pauseEvery = 0;
    double pauseSeconds = 0;
    // The body waits while this says so, asked with the bytes sent so far (cut short when
    // the server stops): a transfer held midway until a test has seen it under way.
    std::function<bool(std::uint64_t sent)> holdWhile;
    // Sent as they are instead of a status line, headers and body: what a server that
    // does not speak HTTP answers.
    std::optional<std::string> raw;
};

// Bytes the server holds, in memory or in a file, with their validators.
struct Resource {
    std::string body;
    std::string file;          // instead of body
    std::string etag;          // sent as ETag when set
    std::string lastModified;  // sent as Last-Modified when set
};

// The answer to a GET of the resource: 206 with the part that "Range: bytes=N-" or
// "bytes=N-M" asks for, when there is no If-Range or it names the resource's ETag or
// Last-Modified; 416 for a range that starts at or past the end; otherwise 200 with
// all of it.
Response serveResource(const Request& request, const Resource& resource);

// Makes path a sparse file of 64 GiB that begins with head: a body served from it does
// not end before a client stops reading, and takes no room on disk.
void writeEndlessFile(const std::string& path, const std::string& head);

using Handler = std::function<Response(const Request&)>;

// A scriptable HTTP/1.1 server on 127.0.0.1. Each connection carries one request and is
// closed after the answer; each is served on a thread of its own, so a slow answer
// holds up no other request.
class HttpServer {
public:
    static constexpr int kWhisperPort = 8178;

    explicit HttpServer(Handler handler, int port = 0);  // port 0: an ephemeral port
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // On the port where the daemon looks for its recognition server.
    static std::unique_ptr<HttpServer> onWhisperPort(Handler handler);

    int port() const { return port_; }
    std::string url(const std::string& path = "") const;
    std::vector<Request> requests() const;
    void setHandler(Handler handler);

private:
    void acceptLoop();
    void serve(int fd);
    void sendBody(int fd, const Response& response, std::uint64_t length);
    Response answer(const Request& request);
    bool pause(double seconds);

    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    std::vector<int> openFds_;
    Handler handler_;
    std::vector<Request> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

// A handler answering every request with 404 and an empty body.
Response notFound(const Request&);

}  // namespace zelvo::test
