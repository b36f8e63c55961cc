#include "platform/app_bundle/libarchive_unarchiver.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zelvo::linux_platform {

namespace {

using Kind = platform::UnarchiveError::Kind;

// No owners, no extended attributes, no overwriting; the permission bits as archived,
// since the signature covers them and must not depend on the umask.
constexpr int kExtractFlags = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_NO_OVERWRITE |
                              ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT;
constexpr int kSymlinkLimit = 40;

platform::UnarchiveError damaged(std::string message) { return {Kind::damaged, std::move(message)}; }
platform::UnarchiveError noSpace(std::string message) { return {Kind::noSpace, std::move(message)}; }

std::string errorOf(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unknown error";
}

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        const std::string part = path.substr(start, slash - start);
        if (!part.empty() && part != ".") out.push_back(part);
        if (slash == std::string::npos) return out;
        start = slash + 1;
    }
}

// The archive's own paths are relative and never climb; the extraction below writes
// them under the folder's absolute path, which libarchive's own check would refuse.
bool staysBelow(const std::string& path) {
    if (path.empty() || path.front() == '/') return false;
    for (const auto& part : components(path))
        if (part == "..") return false;
    return true;
}

// Whether the link at relative resolves to a place inside root, following every link
// on the way as the system would, but never above root.
bool linkStaysInside(const std::string& root, const std::string& relative) {
    std::vector<std::string> at = components(relative);
    at.pop_back();
    std::deque<std::string> pending;
    auto follow = [&](const std::string& linkPath) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(linkPath, error);
        if (error || target.empty() || target.is_absolute()) return false;
        const auto parts = components(target.string());
        pending.insert(pending.begin(), parts.begin(), parts.end());
        return true;
    };
    if (!follow(root + "/" + relative)) return false;
    for (int links = 0; !pending.empty();) {
        const std::string part = pending.front();
        pending.pop_front();
        if (part == "..") {
            if (at.empty()) return false;
            at.pop_back();
            continue;
        }
        std::string path = root;
        for (const auto& p : at) path += "/" + p;
        path += "/" + part;
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
            if (++links > kSymlinkLimit || !follow(path)) return false;
        } else {
            at.push_back(part);
        }
    }
    return true;
}

std::optional<platform::UnarchiveError> checkLinks(const std::string& root) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(root, error), end;
    for (; !error && it != end; it.increment(error)) {
        if (!it->is_symlink(error)) continue;
        const std::string relative = it->path().lexically_relative(root).string();
        if (!linkStaysInside(root, relative))
            return damaged("The link " + relative + " does not resolve inside the folder");
    }
    if (error) return damaged("The unpacked files could not be listed: " + error.message());
    return std::nullopt;
}

// What the entries so far take against the caps: the files' bytes, each file as long as
// its data or its header says, whichever is more, and the space the data takes in whole
// blocks of the folder's file system, each entry at least one.
class Budget {
public:
    Budget(const UnpackLimits& limits, std::uint64_t archiveBytes, std::uint64_t freeBytes, std::uint64_t block)
        : maxEntries_(limits.entries),
          maxBytes_(limits.bytesFor(archiveBytes)),
          maxSpace_(limits.spaceOf(freeBytes)),
          block_(block ? block : 4096) {}

    std::optional<platform::UnarchiveError> entry() {
        if (entries_++ > 0) {
            bytes_ += std::max(declared_, entryBytes_);
            spent_ += blocks(entryBytes_);
        }
        declared_ = entryBytes_ = 0;
        if (entries_ > maxEntries_)
            return damaged("The archive holds more than " + std::to_string(maxEntries_) + " entries");
        if (spent_ + block_ > maxSpace_) return tooBig();
        return std::nullopt;
    }
    // The length the entry's header gives its file, which the file is cut or extended to
    // once its data is written: as a sparse file it would take nothing while written.
    std::optional<platform::UnarchiveError> declared(la_int64_t size) {
        if (size < 0 || static_cast<std::uint64_t>(size) > maxBytes_ - bytes_) return tooMany();
        declared_ = static_cast<std::uint64_t>(size);
        return std::nullopt;
    }
    // Before the bytes of the entry's file are written.
    std::optional<platform::UnarchiveError> data(std::uint64_t size) {
        if (size > maxBytes_ - bytes_ - entryBytes_) return tooMany();
        if (spent_ + blocks(entryBytes_ + size) > maxSpace_) return tooBig();
        entryBytes_ += size;
        return std::nullopt;
    }

private:
    std::uint64_t blocks(std::uint64_t bytes) const {
        return std::max<std::uint64_t>(1, (bytes + block_ - 1) / block_) * block_;
    }
    platform::UnarchiveError tooMany() const {
        return damaged("The archive unpacks to more than " + std::to_string(maxBytes_) + " bytes");
    }
    platform::UnarchiveError tooBig() const {
        return noSpace("The unpacked files would need more than the " + std::to_string(maxSpace_) +
                       " bytes of free space they may take");
    }

    const std::uint64_t maxEntries_, maxBytes_, maxSpace_, block_;
    std::uint64_t entries_ = 0, bytes_ = 0, spent_ = 0, declared_ = 0, entryBytes_ = 0;
};

struct ReadArchive {
    archive* a = archive_read_new();
    ~ReadArchive() { archive_read_free(a); }
};

struct DiskWriter {
    archive* a = archive_write_disk_new();
    ~DiskWriter() { archive_write_free(a); }
};

std::optional<platform::UnarchiveError> copyData(archive* reader, archive* writer, Budget& budget) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(reader, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return std::nullopt;
        // A checksum that does not match is only a warning to libarchive.
        if (r != ARCHIVE_OK) return damaged(errorOf(reader));
        if (auto over = budget.data(size)) return over;
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK)
            return archive_errno(writer) == ENOSPC ? noSpace(errorOf(writer)) : damaged(errorOf(writer));
    }
}

}  // namespace

std::uint64_t UnpackLimits::bytesFor(std::uint64_t archiveBytes) const {
    if (timesArchive == 0) return 0;
    return archiveBytes > bytes / timesArchive ? bytes : archiveBytes * timesArchive;
}

std::uint64_t UnpackLimits::spaceOf(std::uint64_t freeBytes) const {
    const std::uint64_t used = 100 - std::min(keptFreePercent, 100u);
    return freeBytes / 100 * used + freeBytes % 100 * used / 100;
}

std::optional<platform::UnarchiveError> LibarchiveUnarchiver::extractZip(const std::string& archivePath,
                                                                         const std::string& folder) {
    const int fd = ::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return platform::UnarchiveError{Kind::cannotOpen, archivePath + ": " + std::strerror(errno)};
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
        return platform::UnarchiveError{Kind::cannotOpen, archivePath + " is no file"};
    // The entries' paths are checked against a folder path without links in it.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr), &std::free);
    if (!resolved) return platform::UnarchiveError{Kind::cannotOpen, folder + ": " + std::strerror(errno)};
    struct stat status {};
    if (::stat(resolved.get(), &status) != 0 || !S_ISDIR(status.st_mode))
        return platform::UnarchiveError{Kind::cannotOpen, folder + ": " + std::strerror(ENOTDIR)};
    const std::string root = resolved.get();
    struct statvfs space {};
    if (::statvfs(root.c_str(), &space) != 0)
        return platform::UnarchiveError{Kind::cannotOpen, folder + ": " + std::strerror(errno)};
    Budget budget(limits_, static_cast<std::uint64_t>(opened.st_size),
                  static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize, space.f_frsize);

    ReadArchive reader;
    DiskWriter writer;
    archive_read_support_format_zip(reader.a);
    archive_write_disk_set_options(writer.a, kExtractFlags);
    if (archive_read_open_fd(reader.a, fd, 64 * 1024) != ARCHIVE_OK) return damaged(errorOf(reader.a));

    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(reader.a, &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return damaged(errorOf(reader.a));
        if (auto over = budget.entry()) return over;
        const char* name = archive_entry_pathname(entry);
        const std::string path = name ? name : "";
        if (!staysBelow(path)) return damaged("The entry \"" + path + "\" would land outside the folder");
        // libarchive reaches longer paths by changing the working directory of the whole process.
        if (root.size() + 1 + path.size() >= PATH_MAX) return damaged("The entry \"" + path + "\" has too long a path");
        const auto type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK))
            return damaged("The entry \"" + path + "\" is neither a file, a directory nor a symbolic link");
        archive_entry_set_pathname(entry, (root + "/" + path).c_str());
        if (type == AE_IFREG && archive_entry_size_is_set(entry))
            if (auto over = budget.declared(archive_entry_size(entry))) return over;
        if (archive_write_header(writer.a, entry) != ARCHIVE_OK) return damaged(errorOf(writer.a));
        if (type == AE_IFREG)
            if (auto copied = copyData(reader.a, writer.a, budget)) return copied;
        if (archive_write_finish_entry(writer.a) != ARCHIVE_OK) return damaged(errorOf(writer.a));
    }
    if (archive_write_close(writer.a) != ARCHIVE_OK) return damaged(errorOf(writer.a));
    return checkLinks(root);
}

}  // namespace zelvo::linux_platform
