#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/digest.h"
#include "platform/download.h"
#include "platform/result.h"

namespace zelvo::linux_platform {

// The file a download writes, with what it keeps for a later continuation: the
// validator file beside a partial file, and the digest of the bytes written so far.
// Used by the transfer's thread only; the digest of the body is taken on a thread of
// the file's own, which ends whenever the file is completed, kept, discarded or begun
// again.
class DownloadFile {
public:
    // A new temporary file in the request's directory, or the request's partial file,
    // locked against another task of the same file: this one waits until that one has
    // removed or kept it, or until stop is set (then the result is null).
    static Result<std::unique_ptr<DownloadFile>> open(const platform::DownloadRequest& request,
                                                      const std::atomic<bool>& stop);
    ~DownloadFile();
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    const std::string& path() const { return path_; }
    // What a continuation asks for: the bytes after keptBytes, if the validator still
    // holds. Zero when there is nothing to continue.
    std::int64_t keptBytes() const { return kept_; }
    const std::string& keptValidator() const { return keptValidator_; }

    // Hashes the kept part; false when stop was set first.
    Result<bool> hashKeptPart(const std::atomic<bool>& stop);
    // The answer's body follows the kept part (append), or replaces everything. Its
    // validator (empty: none) is what a later continuation will need.
    Outcome begin(bool append, const std::string& validator);
    // Gathered into writes of kWriteBytes: libcurl hands the body over in pieces of 16 KiB.
    Outcome write(const char* data, std::size_t size);
    // Every byte on disk, the digest final.
    Outcome complete();
    std::string digest();

    // Removes the file and its validator, unless the path now names another file.
    void discard();
    // A partial file stays for a later continuation; a temporary one is discarded.
    void keepForLater();

private:
    class Hasher;

    DownloadFile(std::string path, int fd, bool partial, bool hashing);
    bool stillOurs() const;
    void startHashing(std::int64_t from);
    void stopHashing();
    Outcome writeOut(const char* data, std::size_t size);
    Outcome flush();

    static constexpr std::size_t kWriteBytes = 256 * 1024;
    std::string validatorPath() const { return platform::validatorFile(path_); }

    std::string path_;
    int fd_ = -1;
    bool partial_;
    bool hashing_;
    std::int64_t kept_ = 0;
    std::string keptValidator_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    Sha256 hash_;
    std::unique_ptr<Hasher> hasher_;  // while the body comes in; it alone uses hash_ then
    std::int64_t end_ = 0;            // where the next byte written out goes
    std::vector<char> pending_;       // the body's bytes not yet written out
    std::string digest_;
};

}  // namespace zelvo::linux_platform
