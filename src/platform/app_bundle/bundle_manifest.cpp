#include "platform/app_bundle/bundle_manifest.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>

#include "core/digest.h"

namespace zelvo::linux_platform {

namespace {

constexpr const char* kHeader = "zelvo-bundle-manifest 1";

std::string why() { return std::strerror(errno); }

// Closes a descriptor when it goes.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

Result<ManifestEntry> hashFile(int dirFd, const std::string& name, const std::string& path) {
    Descriptor file(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.fd < 0) return fail(path + ": " + why());
    struct stat status {};
    if (::fstat(file.fd, &status) != 0) return fail(path + ": " + why());
    if (!S_ISREG(status.st_mode)) return fail(path + " changed while it was read");

    Sha256 hash;
    std::uint64_t size = 0;
    unsigned char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(path + ": " + why());
        if (n == 0) break;
        hash.update(buffer, static_cast<std::size_t>(n));
        size += static_cast<std::uint64_t>(n);
    }
    return ManifestEntry{.type = ManifestEntry::Type::file,
                         .path = path,
                         .mode = static_cast<unsigned>(status.st_mode & 07777),
                         .size = size,
                         .sha256 = hash.hex()};
}

Outcome scanDirectory(int dirFd, const std::string& prefix, std::vector<ManifestEntry>& entries) {
    // fdopendir takes the descriptor over; the caller keeps its own.
    const int listed = ::dup(dirFd);
    if (listed < 0) return fail((prefix.empty() ? "." : prefix) + ": " + why());
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return fail((prefix.empty() ? "." : prefix) + ": " + why());
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0) return fail((prefix.empty() ? "." : prefix) + ": " + std::strerror(readError));

    for (const auto& name : names) {
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        if (path == kManifestFile || path == kManifestSignatureFile) continue;
        struct stat status {};
        if (::fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return fail(path + ": " + why());
        const unsigned mode = status.st_mode & 07777;
        if (S_ISDIR(status.st_mode)) {
            entries.push_back({.type = ManifestEntry::Type::directory, .path = path, .mode = mode});
            Descriptor sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.fd < 0) return fail(path + ": " + why());
            if (auto scanned = scanDirectory(sub.fd, path, entries); !scanned) return scanned;
        } else if (S_ISREG(status.st_mode)) {
            auto file = hashFile(dirFd, name, path);
            if (!file) return fail(file.error());
            entries.push_back(std::move(*file));
        } else if (S_ISLNK(status.st_mode)) {
            std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
            const ssize_t n = ::readlinkat(dirFd, name.c_str(), target.data(), target.size());
            if (n < 0) return fail(path + ": " + why());
            if (static_cast<std::size_t>(n) >= target.size()) return fail(path + " changed while it was read");
            target.resize(static_cast<std::size_t>(n));
            entries.push_back({.type = ManifestEntry::Type::link, .path = path, .target = std::move(target)});
        } else {
            return fail(path + " is neither a file, a directory nor a symbolic link");
        }
    }
    return {};
}

bool plain(unsigned char c) { return c > 0x20 && c < 0x7f && c != '%'; }

std::string escape(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (plain(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only the one spelling escape() writes is accepted, so that a manifest has one text.
std::optional<std::string> unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != '%') {
            if (!plain(c)) return std::nullopt;
            out += static_cast<char>(c);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const unsigned char decoded = static_cast<unsigned char>(high * 16 + low);
        if (plain(decoded)) return std::nullopt;
        out += static_cast<char>(decoded);
        i += 2;
    }
    return out;
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto space = line.find(' ', start);
        out.push_back(line.substr(start, space - start));
        if (space == std::string::npos) return out;
        start = space + 1;
    }
}

template <class T>
std::optional<T> number(const std::string& text, int base) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool isHexDigest(const std::string& text) {
    return text.size() == 2 * crypto_hash_sha256_BYTES &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A path the scan could have produced: relative, no empty, "." or ".." component.
bool isEntryPath(const std::string& path) {
    if (path.empty()) return false;
    std::size_t start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        const std::string component = path.substr(start, slash - start);
        if (component.empty() || component == "." || component == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

std::optional<ManifestEntry> parseEntry(const std::string& line) {
    const auto f = fields(line);
    if (f.empty()) return std::nullopt;
    ManifestEntry entry;
    std::optional<std::string> path;
    if (f[0] == "dir" && f.size() == 3) {
        entry.type = ManifestEntry::Type::directory;
        const auto mode = number<unsigned>(f[1], 8);
        if (!mode || *mode > 07777 || f[1].size() != 4) return std::nullopt;
        entry.mode = *mode;
        path = unescape(f[2]);
    } else if (f[0] == "file" && f.size() == 5) {
        const auto mode = number<unsigned>(f[1], 8);
        const auto size = number<std::uint64_t>(f[2], 10);
        // A size is written without leading zeros, and only so read.
        if (!mode || *mode > 07777 || f[1].size() != 4 || !size || (f[2].size() > 1 && f[2][0] == '0') ||
            !isHexDigest(f[3]))
            return std::nullopt;
        entry.mode = *mode;
        entry.size = *size;
        entry.sha256 = f[3];
        path = unescape(f[4]);
    } else if (f[0] == "link" && f.size() == 3) {
        entry.type = ManifestEntry::Type::link;
        const auto target = unescape(f[1]);
        if (!target || target->empty()) return std::nullopt;
        entry.target = *target;
        path = unescape(f[2]);
    } else {
        return std::nullopt;
    }
    if (!path || !isEntryPath(*path)) return std::nullopt;
    entry.path = *path;
    return entry;
}

std::string describe(const ManifestEntry& entry) {
    switch (entry.type) {
        case ManifestEntry::Type::directory: return "a directory";
        case ManifestEntry::Type::file: return "a file";
        case ManifestEntry::Type::link: return "a symbolic link";
    }
    return "";
}

}  // namespace

Result<std::vector<ManifestEntry>> scanBundle(const std::string& bundlePath) {
    if (sodium_init() < 0) return fail("The cryptography library could not start");
    Descriptor top(::open(bundlePath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (top.fd < 0) return fail(bundlePath + ": " + why());
    std::vector<ManifestEntry> entries;
    if (auto scanned = scanDirectory(top.fd, "", entries); !scanned) return fail(scanned.error());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return entries;
}

std::string formatManifest(const Manifest& manifest) {
    std::ostringstream out;
    out << kHeader << "\n";
    out << "identifier " << escape(manifest.identifier) << "\n";
    out << "key " << escape(manifest.keyId) << "\n";
    for (const auto& entry : manifest.entries) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", entry.mode);
        switch (entry.type) {
            case ManifestEntry::Type::directory: out << "dir " << mode << " " << escape(entry.path) << "\n"; break;
            case ManifestEntry::Type::file:
                out << "file " << mode << " " << entry.size << " " << entry.sha256 << " " << escape(entry.path)
                    << "\n";
                break;
            case ManifestEntry::Type::link:
                out << "link " << escape(entry.target) << " " << escape(entry.path) << "\n";
                break;
        }
    }
    return out.str();
}

Result<Manifest> parseManifest(const std::string& text) {
    if (text.empty() || text.back() != '\n') return fail("The manifest does not end with a line end");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.size() < 3 || lines[0] != kHeader) return fail("The manifest's header is not one this copy reads");

    Manifest manifest;
    const auto identifier = fields(lines[1]);
    const auto key = fields(lines[2]);
    std::optional<std::string> identifierText, keyText;
    if (identifier.size() == 2 && identifier[0] == "identifier") identifierText = unescape(identifier[1]);
    if (key.size() == 2 && key[0] == "key") keyText = unescape(key[1]);
    if (!identifierText || !keyText) return fail("The manifest names no identifier or key");
    manifest.identifier = *identifierText;
    manifest.keyId = *keyText;

    for (std::size_t i = 3; i < lines.size(); ++i) {
        auto entry = parseEntry(lines[i]);
        if (!entry) return fail("Line " + std::to_string(i + 1) + " of the manifest is malformed");
        if (!manifest.entries.empty() && !(manifest.entries.back().path < entry->path))
            return fail("The manifest's entries are out of order at line " + std::to_string(i + 1));
        manifest.entries.push_back(std::move(*entry));
    }
    return manifest;
}

Outcome compareEntries(const std::vector<ManifestEntry>& signedEntries, const std::vector<ManifestEntry>& onDisk) {
    auto listed = signedEntries.begin();
    auto found = onDisk.begin();
    while (listed != signedEntries.end() || found != onDisk.end()) {
        if (found == onDisk.end() || (listed != signedEntries.end() && listed->path < found->path))
            return fail(listed->path + " is in the manifest but not in the bundle");
        if (listed == signedEntries.end() || found->path < listed->path)
            return fail(found->path + " is in the bundle but not in the manifest");
        if (listed->type != found->type)
            return fail(found->path + " is " + describe(*found) + ", not " + describe(*listed) + " as signed");
        if (listed->mode != found->mode) return fail(found->path + " has other permissions than signed");
        if (listed->target != found->target) return fail(found->path + " links elsewhere than signed");
        if (listed->size != found->size || listed->sha256 != found->sha256)
            return fail(found->path + " differs from the signed file");
        ++listed;
        ++found;
    }
    return {};
}

}  // namespace zelvo::linux_platform
