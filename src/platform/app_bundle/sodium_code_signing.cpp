/*
 * Accepts a bundle only when the key read at construction verifies it and its manifest names the
 * required identifier.
 */
#include "platform/app_bundle/sodium_code_signing.h"

namespace zelvo::linux_platform {

// A failed read is not retried: each later checkValidity call fails with the stored reason.
SodiumCodeSigning::SodiumCodeSigning(const std::string& runningBundlePath) {
    auto key = readTrustedKey(runningBundlePath);
    if (key)
        trusted_ = *key;
    else
        whyNoTrustedKey_ = key.error();
}

// The bundle's own key checks its manifest here, so the id returned does not show that this copy
// trusts the signer.
std::optional<std::string> SodiumCodeSigning::signerKeyId(const std::string& bundlePath) {
    auto key = readTrustedKey(bundlePath);
    if (!key) return std::nullopt;
    auto manifest = readSignedManifest(bundlePath, *key);
    if (!manifest) return std::nullopt;
    return manifest->keyId;
}

Outcome SodiumCodeSigning::checkValidity(const std::string& bundlePath, const platform::CodeRequirement& requirement) {
    if (!trusted_) return fail("This copy trusts no signing key (" + whyNoTrustedKey_ + ")");
    if (keyId(*trusted_) != requirement.signerKeyId)
        return fail("Key " + requirement.signerKeyId + " is not the key this copy trusts, " + keyId(*trusted_));
    // Uses the running copy's key, so a bundle signed with another key fails even if it carries
    // that key.
    auto manifest = verifyBundle(bundlePath, *trusted_);
    if (!manifest) return fail(manifest.error());
    if (manifest->identifier != requirement.identifier)
        return fail("The bundle is signed as " + manifest->identifier + ", not " + requirement.identifier);
    return {};
}

}  // namespace zelvo::linux_platform
