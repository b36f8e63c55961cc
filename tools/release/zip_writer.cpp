/*
 * Turns a directory tree into a zip archive through libarchive. addTree collects and sorts the
 * paths, then passes each one to the ZipWriter method for its type and stops at the first error.
 * Those methods share one libarchive handle, so open has to come before the entries and close
 * after the last of them. A file entry is a header that announces a size, followed by exactly that
 * many bytes.
 */
#include "zip_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

namespace zelvo::release {

namespace {

std::string errorOf(archive* a) {
    // libarchive may have no text to give, and a std::string must not be built from a null
    // pointer.
    const char* text = archive_error_string(a);
    return text ? text : "unknown error";
}

using Entry = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

// The returned owner frees the entry on every path out of the caller. The time is set to now,
// which addFileFrom replaces with the source file's own.
Entry newEntry(const std::string& name, mode_t type, unsigned mode, la_int64_t size) {
    Entry entry(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), type);
    archive_entry_set_perm(entry.get(), mode);
    archive_entry_set_size(entry.get(), size);
    archive_entry_set_mtime(entry.get(), std::time(nullptr), 0);
    return entry;
}

}  // namespace

ZipWriter::~ZipWriter() {
    // Also runs after a failed open or an abandoned archive; the handle is null only if open was
    // never called.
    if (archive_) archive_write_free(archive_);
}

Outcome ZipWriter::open(const std::string& path) {
    archive_ = archive_write_new();
    // Both calls return zero for success. On failure the handle is kept, since the error text is
    // read from it and the destructor frees it.
    if (archive_write_set_format_zip(archive_) != ARCHIVE_OK || archive_write_open_filename(archive_, path.c_str()))
        return fail(path + ": " + errorOf(archive_));
    return {};
}

Outcome ZipWriter::addDirectory(const std::string& name, unsigned mode) {
    auto entry = newEntry(name, AE_IFDIR, mode, 0);
    if (archive_write_header(archive_, entry.get()) != ARCHIVE_OK) return fail(name + ": " + errorOf(archive_));
    return {};
}

Outcome ZipWriter::addFile(const std::string& name, unsigned mode, const std::string& bytes) {
    auto entry = newEntry(name, AE_IFREG, mode, static_cast<la_int64_t>(bytes.size()));
    if (archive_write_header(archive_, entry.get()) != ARCHIVE_OK ||
        archive_write_data(archive_, bytes.data(), bytes.size()) != static_cast<la_ssize_t>(bytes.size()))
        return fail(name + ": " + errorOf(archive_));
    return {};
}

Outcome ZipWriter::addFileFrom(const std::string& name, unsigned mode, const std::string& sourcePath) {
    // O_NOFOLLOW makes the open fail if the path has become a symbolic link since addTree looked
    // at it, instead of packing the link's target.
    const int fd = ::open(sourcePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(sourcePath + ": " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    // Asking the open descriptor, not the path, ties the size in the header to the very file that
    // is read below.
    if (::fstat(fd, &status) != 0) return fail(sourcePath + ": " + std::strerror(errno));
    auto entry = newEntry(name, AE_IFREG, mode, status.st_size);
    archive_entry_set_mtime(entry.get(), status.st_mtime, 0);
    if (archive_write_header(archive_, entry.get()) != ARCHIVE_OK) return fail(name + ": " + errorOf(archive_));
    la_int64_t written = 0;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal has delivered nothing and is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(sourcePath + ": " + std::strerror(errno));
        if (n == 0) break;
        if (archive_write_data(archive_, buffer, static_cast<size_t>(n)) != n)
            return fail(name + ": " + errorOf(archive_));
        written += n;
    }
    // The header is already written with the old size. If it announced 1000 bytes and the file
    // gave only 900, the entry would be wrong, so the whole packing fails.
    if (written != status.st_size) return fail(sourcePath + " changed while it was packed");
    return {};
}

// The target is stored as text and not resolved, so relative links still work after unpacking.
Outcome ZipWriter::addSymlink(const std::string& name, const std::string& target) {
    auto entry = newEntry(name, AE_IFLNK, 0777, 0);
    archive_entry_set_symlink(entry.get(), target.c_str());
    if (archive_write_header(archive_, entry.get()) != ARCHIVE_OK) return fail(name + ": " + errorOf(archive_));
    return {};
}

Outcome ZipWriter::close() {
    // This writes the zip's central directory, without which readers cannot list the entries.
    if (archive_write_close(archive_) != ARCHIVE_OK) return fail(errorOf(archive_));
    return {};
}

Outcome addTree(ZipWriter& zip, const std::string& directory, const std::string& topName) {
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<std::string> paths;
    // The iterator does not descend into symbolic links to directories, so such a link stays a
    // single entry. An error ends the loop and is reported after it.
    for (fs::recursive_directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        paths.push_back(it->path().lexically_relative(directory).string());
    if (error) return fail(directory + ": " + error.message());
    // Directory listings come in no fixed order. Sorting fixes the order of entries and puts a
    // directory before its contents, as "a" sorts before "a/b".
    std::sort(paths.begin(), paths.end());

    struct stat top {};
    // stat follows links, so the top directory may itself be given through one; the entries below
    // use lstat to keep links as links.
    if (::stat(directory.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) return fail(directory + " is no directory");
    // The trailing slash marks a directory in a zip. The mask drops the file type bits: 040755
    // becomes 0755.
    if (auto added = zip.addDirectory(topName + "/", top.st_mode & 07777); !added) return added;
    for (const auto& path : paths) {
        const std::string source = directory + "/" + path, name = topName + "/" + path;
        struct stat status {};
        if (::lstat(source.c_str(), &status) != 0) return fail(source + ": " + std::strerror(errno));
        const unsigned mode = status.st_mode & 07777;
        Outcome added;
        if (S_ISDIR(status.st_mode)) {
            added = zip.addDirectory(name + "/", mode);
        } else if (S_ISREG(status.st_mode)) {
            added = zip.addFileFrom(name, mode, source);
        } else if (S_ISLNK(status.st_mode)) {
            const auto target = fs::read_symlink(source, error);
            if (error) return fail(source + ": " + error.message());
            added = zip.addSymlink(name, target.string());
        } else {
            // Sockets, pipes and devices stop the packing, so that nothing is left out silently.
            return fail(source + " is neither a file, a directory nor a symbolic link");
        }
        if (!added) return added;
    }
    return {};
}

}  // namespace zelvo::release
