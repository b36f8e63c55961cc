// What every libcurl request shares: which redirects it follows, and how its failures
// are told apart. The redirects are tried over real TLS on the loopback, with a
// certificate authority made for the test and trusted only inside a child's own mount
// namespace, where it stands in place of the system's bundle.
#include "platform/net/curl_options.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>

#include "core/files.h"
#include "platform/net/curl_download_session.h"
#include "platform/net/curl_session.h"
#include "platform/fake/fake_event_loop.h"
#include "support/digest.h"
#include "support/http_server.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using Kind = platform::DownloadError::Kind;

// The bind mount in trustingOnly lands on this path. A mount needs an existing target, so on a
// system that keeps its bundle elsewhere the mount fails and the redirect test is skipped.
const std::string kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

// The scheme is matched whatever its case, an address without a scheme counts as http, and a
// scheme other than these two gets the narrower list. The row labelled with the URL shows which
// address broke the rule.
TEST(CurlOptions, ARedirectFromHttpsMayLeadOnlyToHttpsAndOneFromHttpToEither) {
    const struct {
        std::string url;
        std::string protocols;
    } rows[] = {
        {"https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", "https"},
        {"HTTPS://example.org/Zelvo.zip", "https"},
        {"http://127.0.0.1:8080/resolve/main/ggml-base.bin", "http,https"},
        {"Http://127.0.0.1/", "http,https"},
        {"127.0.0.1:8080/model", "http,https"},  // libcurl takes it for http
        {"ftp://127.0.0.1/model", "https"},
        {"", "http,https"},
    };
    for (const auto& row : rows) EXPECT_EQ(linux_platform::redirectProtocols(row.url), row.protocols) << row.url;
}

// The code alone does not settle the kind. CURLE_UNSUPPORTED_PROTOCOL after an http or https
// address can only come from a redirect, so it is redirectRefused; after an ftp address it is
// about the address asked for, and stays transport. That is why failureKind takes the URL as well.
TEST(CurlOptions, TellsTheKindsOfFailureApart) {
    const std::string https = "https://example.org/model", http = "http://127.0.0.1/model";
    const struct {
        CURLcode code;
        std::string url;
        Kind kind;
    } rows[] = {
        {CURLE_COULDNT_CONNECT, http, Kind::unreachable},
        {CURLE_COULDNT_RESOLVE_HOST, https, Kind::unreachable},
        {CURLE_COULDNT_RESOLVE_PROXY, https, Kind::unreachable},
        {CURLE_OPERATION_TIMEDOUT, https, Kind::unreachable},
        {CURLE_PARTIAL_FILE, http, Kind::brokenOff},
        {CURLE_RECV_ERROR, https, Kind::brokenOff},
        {CURLE_SEND_ERROR, https, Kind::brokenOff},
        {CURLE_GOT_NOTHING, http, Kind::brokenOff},
        {CURLE_PEER_FAILED_VERIFICATION, https, Kind::insecure},
        {CURLE_SSL_CONNECT_ERROR, https, Kind::insecure},
        {CURLE_SSL_CACERT_BADFILE, https, Kind::insecure},
        {CURLE_UNSUPPORTED_PROTOCOL, https, Kind::redirectRefused},
        {CURLE_UNSUPPORTED_PROTOCOL, http, Kind::redirectRefused},
        {CURLE_UNSUPPORTED_PROTOCOL, "ftp://127.0.0.1/model", Kind::transport},  // the first URL itself
        {CURLE_TOO_MANY_REDIRECTS, https, Kind::transport},
        {CURLE_WEIRD_SERVER_REPLY, http, Kind::transport},
    };
    for (const auto& row : rows)
        EXPECT_EQ(linux_platform::failureKind(row.code, row.url), row.kind) << curl_easy_strerror(row.code) << " " << row.url;
}

// A certificate authority and a certificate of 127.0.0.1 and localhost it signed.
struct TestAuthority {
    // Has to stay the first member: members are initialised in the order they are declared, and
    // the paths below are made from it.
    test::TempDir dir;
    std::string certificate = dir.file("ca.crt"), serverCertificate = dir.file("server.crt"),
                serverKey = dir.file("server.key");
    // A constructor has no return value to report with, so whoever makes an authority checks this
    // before using the files.
    std::string failure;  // empty when everything was made

    // Three runs of openssl: a self-signed authority, a key and request for the server, then the
    // request signed by the authority. Each later run reads files of an earlier one, so the first
    // failure ends the work.
    TestAuthority() {
        const std::string key = dir.file("ca.key"), request = dir.file("server.csr"), extensions = dir.file("ext.cnf");
        test::writeFile(extensions, "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                                    "extendedKeyUsage=serverAuth\n");
        // -nodes leaves the keys unencrypted, since a passphrase prompt would have nobody to
        // answer it.
        const std::vector<std::vector<std::string>> steps = {
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", key, "-out", certificate, "-days", "2", "-subj", "/CN=Zelvo test authority"},
            {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             serverKey, "-out", request, "-subj", "/CN=127.0.0.1"},
            {"openssl", "x509", "-req", "-in", request, "-CA", certificate, "-CAkey", key, "-CAcreateserial", "-out",
             serverCertificate, "-days", "2", "-extfile", extensions},
        };
        for (const auto& step : steps) {
            const auto ran = test::run(step);
            if (!ran.ok()) {
                // step[1] is the openssl subcommand, so a failed signing reads "x509: " and then
                // what openssl printed.
                failure = step[1] + ": " + ran.err;
                return;
            }
        }
    }
};

// TLS on an ephemeral port of the loopback, in front of a plain server.
class TlsFront {
public:
    // Starts the script with the certificate, the key and the port to pass requests on to, then
    // learns from the first line of its output which port it took. If the pipe cannot be made,
    // there is no process and the port stays 0.
    TlsFront(const TestAuthority& authority, int backendPort) {
        // The script gets the read end and this object keeps the write end, so the reader sees end
        // of file once the object goes or the whole test process dies. Close-on-exec keeps other
        // programs the test starts from holding the write end open.
        if (::pipe2(lifeline_, O_CLOEXEC) != 0) return;
        test::SpawnOptions options;
        options.passFds = {lifeline_[0]};
        process_ = std::make_unique<test::Process>(
            std::vector<std::string>{"/usr/bin/python3", ZELVO_TLS_FRONT, authority.serverCertificate,
                                     authority.serverKey, std::to_string(backendPort)},
            std::move(options));
        ::close(lifeline_[0]);
        // The destructor closes only the write end; this end is done with as soon as the script
        // has its own copy.
        lifeline_[0] = -1;
        // Waits for the newline, not just for output, so that half a port number is never parsed.
        // A script that dies early ends the wait too; with nothing printed atoi gives 0, which the
        // test takes as a failed start.
        test::waitUntil([&] { return process_->standardOutput().find('\n') != std::string::npos || !process_->running(); },
                        30);
        port_ = std::atoi(process_->standardOutput().c_str());
    }
    ~TlsFront() {
        // The destructor's body runs before the members are destroyed, so the pipe is closed
        // before process_ goes.
        if (lifeline_[1] >= 0) ::close(lifeline_[1]);
    }
    int port() const { return port_; }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    // process_ is null when the constructor gave up at the pipe.
    std::string standardError() const { return process_ ? process_->standardError() : "not started"; }

private:
    int lifeline_[2] = {-1, -1};
    std::unique_ptr<test::Process> process_;
    int port_ = 0;
};

// Runs body in a child whose mount namespace has the file trusted in place of the
// system's certificate bundle, and returns what body returned; nullopt when no such
// namespace can be made here.
std::optional<std::string> trustingOnly(const std::string& trusted, const std::function<std::string()>& body) {
    // The child sends one message and exits: '+' and the text of body, or '-' and an error. The
    // mark tells a body that returned an empty string from a namespace that could not be made:
    // "+200" comes back as "200", "+" as "", and "-" with any text as nullopt.
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) return std::nullopt;
    // Read before the namespaces change: in a new user namespace with no map yet, these calls
    // would give the overflow ids instead of the real ones.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // Only the calling thread goes on in the child, which unshare needs, as it refuses a new user
    // namespace to a process with several threads. The child works on copies of everything body
    // captured, so nothing but the text in the pipe gets back to the parent.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // Does not return. _exit skips the exit handlers and the destructors of the objects copied
        // from the parent, whose temporary directories and processes are still in use there.
        const auto answer = [&](char mark, const std::string& text) {
            // Since text is a std::string this puts the mark in front of it; with a char pointer
            // it would be pointer arithmetic.
            const std::string message = mark + text;
            (void)writeAll(channel[1], message.data(), message.size());
            ::_exit(0);
        };
        // As root a mount namespace alone will do; otherwise in a user namespace of its own.
        const auto write = [](const char* path, const std::string& text) {
            // The files under /proc/self exist already, so they are opened for writing and not
            // created.
            const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
            const bool written = fd >= 0 && writeAll(fd, text);
            if (fd >= 0) ::close(fd);
            return written;
        };
        // Root may still be refused here, as in a container without the capability, and then the
        // user namespace below is tried as well.
        bool inside = uid == 0 && ::unshare(CLONE_NEWNS) == 0;
        // Asked for in one call, the user namespace is made first and owns the mount namespace,
        // which gives the child the right to mount in it. For an unprivileged user the kernel
        // takes gid_map only after setgroups is denied. With uid 1000 the map reads "0 1000 1":
        // one id, 0 inside for 1000 outside.
        if (!inside && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0)
            inside = write("/proc/self/setgroups", "deny") &&
                     write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                     write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        // Mounts copied into a new namespace can still be shared with the old one, so they are
        // made private first; otherwise root's bind could show in the whole system. The bind hides
        // the bundle behind the trusted file for this child and leaves the file on disk as it is.
        if (!inside || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(trusted.c_str(), kSystemBundle.c_str(), nullptr, MS_BIND, nullptr) != 0)
            answer('-', std::strerror(errno));
        // Reached only with the mount in place, because the answer above ends the child.
        answer('+', body());
    }
    ::close(channel[1]);
    // The write end is closed already, so the read end is all that is left to give back.
    if (child < 0) {
        ::close(channel[0]);
        return std::nullopt;
    }
    std::string received;
    // One bound for the child's whole run, on a clock that setting the system's time does not
    // move.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        pollfd ready{channel[0], POLLIN, 0};
        // Worked out anew each round, so that a message in several pieces does not lengthen the
        // bound.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(bound - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(child, SIGKILL);
            // The kill makes sure that the waitpid below has a child that ends.
            break;
        }
        if (::poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        char buffer[4096];
        const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero is end of file: the child is gone and its write end with it. It comes only because
        // the parent closed its own copy of that end before the loop.
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    // The child is waited for so that it does not stay a zombie. Its status is not looked at,
    // since the mark in the message says how it went.
    int status = 0;
    ::waitpid(child, &status, 0);
    // Nothing received means that the child died or was killed before it could answer, which
    // counts like a namespace that could not be made.
    if (received.empty() || received[0] == '-') return std::nullopt;
    return received.substr(1);
}

// What a data task and a download showed in the child, a field a line.
struct Outcomes {
    long httpStatus = 0;
    std::string httpError;
    bool httpBodyRight = false;
    std::string downloadError;  // empty: none
    // DownloadError::Kind as a number, to travel as text; stays -1 when the download had no error.
    int downloadKind = -1;
    long downloadStatus = 0;
    bool downloadFileRight = false;

    // of() reads the lines back in this very order, so a field added here has to be added there
    // too. A run where both succeed gives "200", "", "1", "", "-1", "200", "1". An error message
    // has to be a single line, or it would shift the fields after it.
    std::string text() const {
        std::ostringstream out;
        out << httpStatus << "\n" << httpError << "\n" << httpBodyRight << "\n" << downloadError << "\n"
            << downloadKind << "\n" << downloadStatus << "\n" << downloadFileRight << "\n";
        return out.str();
    }
    // Reads whole lines even for the numbers, because operator>> would skip the empty line that
    // stands for no error and take the next field in its place.
    static Outcomes of(const std::string& text) {
        Outcomes outcomes;
        std::istringstream in(text);
        std::string line;
        std::getline(in, line);
        outcomes.httpStatus = std::atol(line.c_str());
        std::getline(in, outcomes.httpError);
        std::getline(in, line);
        outcomes.httpBodyRight = line == "1";
        std::getline(in, outcomes.downloadError);
        std::getline(in, line);
        outcomes.downloadKind = std::atoi(line.c_str());
        std::getline(in, line);
        outcomes.downloadStatus = std::atol(line.c_str());
        std::getline(in, line);
        outcomes.downloadFileRight = line == "1";
        return outcomes;
    }
};

// The same address asked for by a data task and by a download, as the daemon's
// update check and model download ask.
Outcomes fetchBoth(const std::string& url, const std::string& directory, const std::string& body) {
    // The data task blocks until it has its answer, and only then does the download start, so a
    // server sees the two one after the other.
    Outcomes outcomes;
    platform::HttpRequest request;
    request.url = url;
    request.timeoutSeconds = 30;
    const auto answer = linux_platform::CurlSession::perform(request);
    outcomes.httpStatus = answer.status;
    outcomes.httpError = answer.error.value_or("");
    outcomes.httpBodyRight = answer.body == body;

    fake::FakeEventLoop unused;  // the worker's task makes no call on it
    linux_platform::CurlDownloadSession session(unused);
    // The completion runs on the transfer's thread; this thread waits on the future for it.
    std::promise<platform::DownloadOutcome> ended;
    std::promise<bool> fileRight;
    auto task = session.downloadTaskOnWorker({.url = url, .directory = directory, .sha256 = true},
                                             [&](platform::DownloadOutcome outcome) {
                                                 // Set before ended, so that the get on the success
                                                 // path finds it ready. After an error it is never
                                                 // set and never asked for.
                                                 if (!outcome.error)
                                                     fileRight.set_value(outcome.response.sha256 == test::sha256Hex(body));
                                                 ended.set_value(std::move(outcome));
                                             });
    task->start();
    const auto outcome = ended.get_future().get();
    if (outcome.error) {
        outcomes.downloadError = outcome.error->message;
        outcomes.downloadKind = static_cast<int>(outcome.error->kind);
    } else {
        outcomes.downloadStatus = outcome.response.status;
        outcomes.downloadFileRight = fileRight.get_future().get();
    }
    // The transfer's thread removes what is left of the file after the completion; a child
    // that ended first would leave it there.
    test::waitUntil([&] { return fs::is_empty(directory); }, 10);
    return outcomes;
}

TEST(CurlRedirects, AnHttpsTransferIsNotLedOnToHttpAndOtherwiseFollowsItsRedirects) {
    const TestAuthority authority;
    ASSERT_EQ(authority.failure, "");
    const std::string model = test::patternedBytes(300 * 1000);
    // The servers need handlers before their ports are known. The handlers therefore hold
    // references and read the ports when a request comes, by which time they are filled in.
    int securePort = 0;
    // The plain server and the one behind TLS answer alike; each redirect names its target.
    const auto handler = [&](int& plainPort) {
        // plainPort here is the caller's variable itself, so the value assigned after the first
        // server has started is the one put into the redirect.
        return [&](const test::Request& request) -> test::Response {
            if (request.target == "/model") return {200, {}, model};
            if (request.target == "/to-http")
                return {302, {{"Location", "http://127.0.0.1:" + std::to_string(plainPort) + "/model"}}, "moved"};
            if (request.target == "/to-https")
                return {302, {{"Location", "https://127.0.0.1:" + std::to_string(securePort) + "/model"}}, "moved"};
            return test::notFound(request);
        };
    };
    int plainPort = 0;
    // The order matters: the plain server for its port, then the second server, then the TLS front
    // that needs the second one's port, and last securePort from the front.
    test::HttpServer plain(handler(plainPort));
    plainPort = plain.port();
    test::HttpServer behindTls(handler(plainPort));
    const TlsFront front(authority, behindTls.port());
    ASSERT_GT(front.port(), 0) << front.standardError();
    securePort = front.port();

    const struct {
        std::string name;
        std::string url;
        bool refused;
    } rows[] = {
        {"https to http", front.url("/to-http"), true},
        {"https to https", front.url("/to-https"), false},
        {"http to https", plain.url("/to-https"), false},
        {"http to http", plain.url("/to-http"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir downloads;
        // The server is shared by the rows, so what it was asked before is counted first.
        const std::size_t plainAsked = plain.requests().size();
        const auto result = trustingOnly(authority.certificate, [&] {
            return fetchBoth(row.url, downloads.path(), model).text();
        });
        // Ends the whole test at the first row, the check after the loop included.
        if (!result) GTEST_SKIP() << "no mount namespace can be made here";
        const auto outcomes = Outcomes::of(*result);
        if (row.refused) {
            EXPECT_EQ(outcomes.httpStatus, 0);
            // The quotes are part of the check: a bare http would also be found inside https.
            EXPECT_NE(outcomes.httpError.find("\"http\""), std::string::npos) << outcomes.httpError;
            EXPECT_EQ(outcomes.downloadKind, static_cast<int>(Kind::redirectRefused)) << outcomes.downloadError;
            EXPECT_NE(outcomes.downloadError.find("\"http\""), std::string::npos) << outcomes.downloadError;
            // Shows that the redirect was refused before a request went out, not merely that its
            // answer was thrown away.
            EXPECT_EQ(plain.requests().size(), plainAsked) << "the plain server was never asked";
        } else {
            EXPECT_EQ(outcomes.httpError, "");
            EXPECT_EQ(outcomes.httpStatus, 200);
            EXPECT_TRUE(outcomes.httpBodyRight);
            EXPECT_EQ(outcomes.downloadError, "");
            EXPECT_EQ(outcomes.downloadStatus, 200);
            EXPECT_TRUE(outcomes.downloadFileRight);
        }
        EXPECT_TRUE(fs::is_empty(downloads.path())) << "nothing left of the download";
    }

    // Outside the namespace the test's authority is trusted nowhere.
    test::TempDir downloads;
    // Runs in the test process itself, against the system's own bundle. If this passed, the
    // successes above would not show that the certificate was checked at all.
    const auto untrusted = fetchBoth(front.url("/model"), downloads.path(), model);
    EXPECT_EQ(untrusted.httpStatus, 0);
    EXPECT_EQ(untrusted.downloadKind, static_cast<int>(Kind::insecure)) << untrusted.downloadError;
}

}  // namespace
}  // namespace zelvo
