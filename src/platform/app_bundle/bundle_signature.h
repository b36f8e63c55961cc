#pragma once
#include <sodium.h>

#include <array>
#include <string>

#include "platform/app_bundle/bundle_manifest.h"
#include "platform/result.h"

namespace zelvo::linux_platform {

// Ed25519 keys of bundle signatures.
using PublicKey = std::array<unsigned char, crypto_sign_PUBLICKEYBYTES>;

struct SigningKey {
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
    PublicKey publicKey{};
};

Result<SigningKey> newSigningKey();
// The key file holds the secret key's seed as text; it is made owner-only and never
// overwrites a file that exists.
Outcome writeSigningKey(const std::string& path, const SigningKey& key);
Result<SigningKey> readSigningKey(const std::string& path);

// The signer's short name, its key id: the first eight bytes of the
// SHA-256 of the public key, in lower-case hexadecimal.
std::string keyId(const PublicKey& key);
std::string hexOf(const PublicKey& key);

// The public key a bundle's copy trusts, from its trusted-key file.
Result<PublicKey> readTrustedKey(const std::string& bundlePath);

// Signs the bundle as it is now with the key, under the identifier: writes the key's
// public half as the bundle's trusted key, then the manifest of every file and its
// detached signature. A bundle that its group or others may write to anywhere, its top
// directory included, is refused as it is.
Outcome signBundle(const std::string& bundlePath, const SigningKey& key, const std::string& identifier);

// The bundle's manifest, when its signature verifies with the key and the key id it
// names is that key's. The bundle's files are not looked at.
Result<Manifest> readSignedManifest(const std::string& bundlePath, const PublicKey& key);

// The bundle's manifest as readSignedManifest gives it, once every file on disk has been
// found as the manifest lists it, with nothing besides, and nothing in the bundle (the
// manifest and its signature included) can be written by its group or others.
Result<Manifest> verifyBundle(const std::string& bundlePath, const PublicKey& key);

}  // namespace zelvo::linux_platform
