#include "platform/app_bundle/bundle_signature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/files.h"

namespace zelvo::linux_platform {

namespace {

constexpr const char* kKeyFileHeader = "zelvo-signing-key 1";
// Far above any real bundle's manifest; keeps a hostile one from filling the memory.
constexpr std::size_t kManifestLimit = 16 * 1024 * 1024;

std::string why() { return std::strerror(errno); }

Outcome ready() {
    if (sodium_init() < 0) return fail("The cryptography library could not start");
    return {};
}

std::string hex(const unsigned char* bytes, std::size_t size) {
    std::string out(2 * size + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, size);
    out.pop_back();
    return out;
}

// Exactly size bytes from hexadecimal text followed by one line end.
bool fromHexLine(const std::string& text, unsigned char* bytes, std::size_t size) {
    if (text.size() != 2 * size + 1 || text.back() != '\n') return false;
    std::size_t decoded = 0;
    return sodium_hex2bin(bytes, size, text.data(), 2 * size, nullptr, &decoded, nullptr) == 0 && decoded == size;
}

// A regular file of the bundle, reached without following any link on the way.
Result<std::string> readBundleFile(const std::string& bundlePath, const std::string& relative, std::size_t limit) {
    int dir = ::open(bundlePath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return fail(bundlePath + ": " + why());
    std::size_t start = 0;
    for (auto slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', start)) {
        const int sub = ::openat(dir, relative.substr(start, slash - start).c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(dir);
        if (sub < 0) return fail(relative + ": " + std::strerror(error));
        dir = sub;
        start = slash + 1;
    }
    const int fd = ::openat(dir, relative.substr(start).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    ::close(dir);
    if (fd < 0) return fail(relative + ": " + std::strerror(error));
    struct stat status {};
    std::string content;
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    while (ok) {
        char buffer[16 * 1024];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        ok = n >= 0 && content.size() + static_cast<std::size_t>(n) <= limit;
        if (n <= 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok) return fail(relative + " is no readable file of a fitting size");
    return content;
}

std::string inBundle(const std::string& bundlePath, const std::string& relative) {
    return relative == "." ? bundlePath : bundlePath + "/" + relative;
}

Outcome writeFile(const std::string& path, const std::string& content, int flags, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, mode);
    if (fd < 0) return fail(path + ": " + why());
    const bool ok = writeAll(fd, content);
    const int error = errno;
    if (::close(fd) != 0 && ok) return fail(path + ": " + why());
    if (!ok) return fail(path + ": " + std::strerror(error));
    return {};
}

}  // namespace

Result<SigningKey> newSigningKey() {
    if (auto started = ready(); !started) return fail(started.error());
    SigningKey key;
    crypto_sign_keypair(key.publicKey.data(), key.secret.data());
    return key;
}

Outcome writeSigningKey(const std::string& path, const SigningKey& key) {
    unsigned char seed[crypto_sign_SEEDBYTES];
    crypto_sign_ed25519_sk_to_seed(seed, key.secret.data());
    std::string text = std::string(kKeyFileHeader) + "\n" + hex(seed, sizeof seed) + "\n";
    sodium_memzero(seed, sizeof seed);
    auto written = writeFile(path, text, O_EXCL, 0600);
    sodium_memzero(text.data(), text.size());
    return written;
}

Result<SigningKey> readSigningKey(const std::string& path) {
    if (auto started = ready(); !started) return fail(started.error());
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(path + ": " + why());
    std::string text(256, '\0');
    const ssize_t n = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (n < 0) return fail(path + ": " + why());
    text.resize(static_cast<std::size_t>(n));

    const std::string header = std::string(kKeyFileHeader) + "\n";
    unsigned char seed[crypto_sign_SEEDBYTES];
    const bool wellFormed = text.starts_with(header) && fromHexLine(text.substr(header.size()), seed, sizeof seed);
    sodium_memzero(text.data(), text.size());
    if (!wellFormed) return fail(path + " is no signing key of this tool");
    SigningKey key;
    crypto_sign_seed_keypair(key.publicKey.data(), key.secret.data(), seed);
    sodium_memzero(seed, sizeof seed);
    return key;
}

std::string keyId(const PublicKey& key) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, key.data(), key.size());
    return hex(digest, 8);
}

std::string hexOf(const PublicKey& key) { return hex(key.data(), key.size()); }

Result<PublicKey> readTrustedKey(const std::string& bundlePath) {
    if (auto started = ready(); !started) return fail(started.error());
    auto text = readBundleFile(bundlePath, kTrustedKeyFile, 1024);
    if (!text) return fail(text.error());
    PublicKey key;
    if (!fromHexLine(*text, key.data(), key.size())) return fail(std::string(kTrustedKeyFile) + " holds no key");
    return key;
}

Outcome signBundle(const std::string& bundlePath, const SigningKey& key, const std::string& identifier) {
    if (auto started = ready(); !started) return started;
    // Whoever else could write to the bundle could change what the copy runs as its user.
    if (const auto open = writableByOthers(bundlePath))
        return fail(inBundle(bundlePath, *open) + " can be written by its group or others; only a bundle its owner "
                    "alone can change is signed (chmod -R go-w " + bundlePath + ")");
    const std::string signatureDir = bundlePath + "/signature";
    if (::mkdir(signatureDir.c_str(), 0755) != 0 && errno != EEXIST) return fail(signatureDir + ": " + why());
    for (const char* old : {kTrustedKeyFile, kManifestFile, kManifestSignatureFile})
        if (::unlink((bundlePath + "/" + old).c_str()) != 0 && errno != ENOENT) return fail(old + (": " + why()));
    if (auto written = writeFile(bundlePath + "/" + kTrustedKeyFile, hexOf(key.publicKey) + "\n", O_EXCL, 0644);
        !written)
        return written;

    auto entries = scanBundle(bundlePath);
    if (!entries) return fail(entries.error());
    const std::string manifest = formatManifest({identifier, keyId(key.publicKey), std::move(*entries)});
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size(),
                         key.secret.data());
    if (auto written = writeFile(bundlePath + "/" + kManifestFile, manifest, O_EXCL, 0644); !written) return written;
    return writeFile(bundlePath + "/" + kManifestSignatureFile, hex(signature, sizeof signature) + "\n", O_EXCL,
                     0644);
}

Result<Manifest> readSignedManifest(const std::string& bundlePath, const PublicKey& key) {
    if (auto started = ready(); !started) return fail(started.error());
    auto text = readBundleFile(bundlePath, kManifestFile, kManifestLimit);
    if (!text) return fail("The bundle is not signed (" + text.error() + ")");
    auto signatureText = readBundleFile(bundlePath, kManifestSignatureFile, 1024);
    if (!signatureText) return fail("The bundle is not signed (" + signatureText.error() + ")");
    unsigned char signature[crypto_sign_BYTES];
    if (!fromHexLine(*signatureText, signature, sizeof signature))
        return fail(std::string(kManifestSignatureFile) + " holds no signature");
    if (crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(text->data()), text->size(),
                                    key.data()) != 0)
        return fail("The manifest's signature does not verify with key " + keyId(key));
    auto manifest = parseManifest(*text);
    if (!manifest) return manifest;
    if (manifest->keyId != keyId(key))
        return fail("The manifest names key " + manifest->keyId + " but is signed with key " + keyId(key));
    return manifest;
}

Result<Manifest> verifyBundle(const std::string& bundlePath, const PublicKey& key) {
    auto manifest = readSignedManifest(bundlePath, key);
    if (!manifest) return manifest;
    // The bundle folder, the manifest and its signature are not listed, so their permissions
    // are looked at here.
    if (const auto open = writableByOthers(bundlePath))
        return fail(inBundle(bundlePath, *open) + " can be written by its group or others");
    auto onDisk = scanBundle(bundlePath);
    if (!onDisk) return fail(onDisk.error());
    if (auto same = compareEntries(manifest->entries, *onDisk); !same) return fail(same.error());
    return manifest;
}

}  // namespace zelvo::linux_platform
