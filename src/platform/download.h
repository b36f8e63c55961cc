#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zelvo::platform {

// A GET of one file, its body streamed to disk, never held in memory. Redirects are
// followed (from an https URL to https only); the transfer has no overall time limit
// but ends when nothing arrives for the session's stall limit.
struct DownloadRequest {
    std::string url;
    // The body goes to a new temporary file in this directory. Name one on the file
    // system where the file is to end up, so that moving it there is a rename.
    std::string directory;
    // Instead of a temporary file: this file, which outlives a transfer that breaks off
    // (a transport error, a stall), so that a later request naming it continues where
    // it stopped. That request asks for the rest with the validator of the answer the
    // file came from (If-Range); the server's 206 appends to the file, any other answer
    // starts it over. The validator is kept beside it, in validatorFile(partialFile).
    // A cancelled transfer removes both, and so does the end of the finish call for
    // whatever is still there.
    std::string partialFile;
    // Hash the file's bytes as they are written (a continued file's kept part first),
    // on a thread beside the transfer; the digest comes with the finish.
    bool sha256 = false;
    // The file's length as listed, -1 when unknown. It caps the body as maxBytes does. The
    // server's 416 to a continuation means a kept file of this length is whole; with any
    // other, the file starts over.
    std::int64_t size = -1;
    // The longest body taken, -1 for any: a body that grows past it (or past size), or
    // announces a greater length, ends the transfer with a tooLarge error, its file and
    // any kept part removed.
    std::int64_t maxBytes = -1;
};

// Where the session keeps the validator of a partial file.
inline std::string validatorFile(const std::string& partialFile) { return partialFile + ".validator"; }

// The answer whose body is complete.
struct DownloadResponse {
    long status = 0;  // of the last answer, after redirects
    std::string file;  // holds the body; exists until the finish call returns
    // Bytes kept from an earlier transfer that the file begins with: nonzero only when
    // the server answered 206 to a request that continued partialFile, or 416 to one
    // whose kept file has the request's size (then it is all of the file).
    std::int64_t resumedFrom = 0;
    std::string sha256;  // lower-case hexadecimal, of the whole file; empty unless asked for
};

struct DownloadError {
    enum class Kind {
        cancelled,
        stalled,          // nothing arrived for the stall limit
        unreachable,      // no connection was made: no network, an unknown host, a refused port
        brokenOff,        // the connection ended before the whole answer had arrived
        insecure,         // no trusted TLS connection: a failed handshake, a certificate not trusted
        redirectRefused,  // a redirect from https to another protocol
        transport,        // any other protocol error
        file,             // the file could not be made or written
        tooLarge,         // the body is longer than the request's maxBytes
    };
    Kind kind;
    // For stalled, file and tooLarge, the description the user may see; for the others the
    // transport library's own words, for the log beside a sentence of the caller's.
    std::string message;
    // The bytes of the file that had arrived in all, a continued file's kept part included.
    std::int64_t received = 0;
};

class DownloadTask {
public:
    virtual ~DownloadTask() = default;
    virtual void start() = 0;
    // Thread-safe. Stops the transfer at once: after it no progress or finish call
    // runs, and the completion reports a cancelled error once the file is gone. Does
    // nothing once the finish has begun or the completion has run.
    virtual void cancel() = 0;
};

// The calls of one task, in this order: any number of progress calls, then at most one
// finish (only when a whole body arrived, whatever its status), then exactly one
// completion. The task each one names is the one the session handed out.
struct DownloadDelegate {
    // The bytes in the file so far (a continued file's kept part included) and the
    // total expected (-1 when the server gave no length). A few calls a second at most,
    // and one for the last bytes.
    std::function<void(DownloadTask&, std::int64_t written, std::int64_t expected)> progress;
    std::function<void(DownloadTask&, const DownloadResponse&)> finish;
    // No error after a finish; otherwise why the transfer ended without one.
    std::function<void(DownloadTask&, const std::optional<DownloadError>&)> completion;
};

// All a task's end in one call: the error, or the response whose body is in its file.
struct DownloadOutcome {
    std::optional<DownloadError> error;
    DownloadResponse response;  // file and status set only without an error
};

class DownloadSession {
public:
    virtual ~DownloadSession() = default;
    // The delegate's calls run on the main queue.
    virtual std::shared_ptr<DownloadTask> downloadTask(DownloadRequest request, DownloadDelegate delegate) = 0;
    // One call on the transfer's worker thread; the response's file exists until it returns.
    virtual std::shared_ptr<DownloadTask> downloadTaskOnWorker(DownloadRequest request,
                                                               std::function<void(DownloadOutcome)> completion) = 0;
};

}  // namespace zelvo::platform
