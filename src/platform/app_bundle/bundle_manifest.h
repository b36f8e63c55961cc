#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.h"

namespace zelvo::linux_platform {

// Where a signed bundle keeps its signature, relative to the bundle. The manifest and
// its signature are the only files of the bundle the manifest does not list; the
// trusted key, the public key the copy accepts updates from, is listed like any other.
inline constexpr const char* kManifestFile = "signature/manifest";
inline constexpr const char* kManifestSignatureFile = "signature/manifest.sig";
inline constexpr const char* kTrustedKeyFile = "signature/trusted-key";

// One directory, file or symbolic link of a bundle.
struct ManifestEntry {
    enum class Type { directory, file, link };
    Type type = Type::file;
    std::string path;  // relative to the bundle, components joined by "/"
    unsigned mode = 0;  // permission bits; directories and files
    std::uint64_t size = 0;  // files
    std::string sha256;  // files: lower-case hexadecimal
    std::string target;  // links: the text of the link
    bool operator==(const ManifestEntry&) const = default;
};

// The signed description of a bundle: who signed it, as which bundle, and every entry
// below its top directory (the top directory itself is not listed), ordered by path.
struct Manifest {
    std::string identifier;
    std::string keyId;
    std::vector<ManifestEntry> entries;
};

// What is in the bundle directory now, ordered by path, without the manifest and its
// signature. Links are never followed; anything but a directory, a regular file or a
// link (a device, a socket) fails the scan, as does a bundle that is itself a link.
Result<std::vector<ManifestEntry>> scanBundle(const std::string& bundlePath);

// The manifest's text: a header line, the identifier and key id, then one line per entry,
// each field separated by one space, paths and link texts escaped so that they hold no
// space, line feed or byte outside printable ASCII.
std::string formatManifest(const Manifest& manifest);
Result<Manifest> parseManifest(const std::string& text);

// Why the entries on disk differ from the manifest's, naming the first path that
// differs; success when they are the same.
Outcome compareEntries(const std::vector<ManifestEntry>& signedEntries, const std::vector<ManifestEntry>& onDisk);

}  // namespace zelvo::linux_platform
