#pragma once
// Talks raw HTTP on 127.0.0.1 to a recognition server (the real whisper-server or the
// stand-in), as the daemon does, without the daemon's own client.
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace zelvo::test {

inline constexpr int kServerPort = 8178;

// The daemon's command line for its recognition server.
std::vector<std::string> serverArguments(const std::string& model, int port = kServerPort);

bool accepting(int port);

// True once something accepts connections on port; false if the server ends first.
bool waitUntilListening(Process& server, int port, double timeoutSeconds = 30);

// A free port on 127.0.0.1, for servers that need not take the daemon's.
int freePort();

// A 16 kHz mono 16-bit WAVE file holding a tone.
std::string toneWave(double seconds);

// The daemon's inference request, byte for byte.
std::string inferenceRequest(const std::string& boundary, const std::string& wave,
                             const std::optional<std::string>& language, int port = kServerPort);

struct HttpResponse {
    int status = 0;
    std::string head;
    std::string body;
};

class HttpConnection {
public:
    explicit HttpConnection(int port);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;
    bool send(const std::string& data);
    // The next response, interim ones included; status 0 if the peer closed first.
    HttpResponse receive();

private:
    int fd_;
    std::string buffer_;
};

// Sends request whole on a fresh connection and reads its final response.
HttpResponse roundTrip(int port, const std::string& request);

}  // namespace zelvo::test
