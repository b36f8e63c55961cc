#include "models/download_files.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/files.h"
#include "core/text.h"
#include "models/store.h"

namespace zelvo {

namespace {

const std::string kCopyPrefix = ".incoming-";

std::string why(int error) { return std::strerror(error); }

// Every byte of from into to; errno set on failure.
bool copyBytes(int from, int to) {
    struct stat status {};
    if (::fstat(from, &status) != 0) return false;
    off_t offset = 0;
    while (offset < status.st_size) {
        const ssize_t n = ::sendfile(to, from, &offset, static_cast<std::size_t>(status.st_size - offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;  // the file shrank while it was copied
            return false;
        }
    }
    return ::fsync(to) == 0;
}

Outcome copyThenRename(const std::string& file, const std::string& destination) {
    const int from = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) return fail("Could not read the downloaded file " + file + ": " + why(errno));
    std::string copy = parentDirectory(destination) + "/" + kCopyPrefix + "XXXXXX";
    const int to = ::mkostemp(copy.data(), O_CLOEXEC);
    if (to < 0) {
        const int error = errno;
        ::close(from);
        return fail("Could not create a file in " + parentDirectory(destination) + ": " + why(error));
    }
    ::fchmod(to, 0644);
    const bool copied = copyBytes(from, to);
    const int copyError = errno;
    ::close(from);
    if (::close(to) != 0 && copied) {
        const int error = errno;
        ::unlink(copy.c_str());
        return fail("Could not write " + copy + ": " + why(error));
    }
    if (!copied) {
        ::unlink(copy.c_str());
        return fail("Could not copy the downloaded file to " + parentDirectory(destination) + ": " + why(copyError));
    }
    if (::rename(copy.c_str(), destination.c_str()) != 0) {
        const int error = errno;
        ::unlink(copy.c_str());
        return fail("Could not move the downloaded file to " + destination + ": " + why(error));
    }
    ::unlink(file.c_str());
    return {};
}

}  // namespace

std::string modelFileURL(const std::string& baseURL, const std::string& name) {
    return baseURL + "/" + percentEncoded("ggml-" + name + ".bin");
}

std::string partialDownloadPath(const std::string& name) { return modelDownloadDir + "/ggml-" + name + ".bin"; }

Outcome moveIntoModelDirectory(const std::string& file, const std::string& destination) {
    if (::rename(file.c_str(), destination.c_str()) == 0) return {};
    if (errno != EXDEV) return fail("Could not move the downloaded file to " + destination + ": " + why(errno));
    return copyThenRename(file, destination);
}

void removeIncompleteModelCopies() {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(modelDir, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code ignored;
        if (entry->path().filename().string().starts_with(kCopyPrefix)) std::filesystem::remove(entry->path(), ignored);
    }
}

}  // namespace zelvo
