#pragma once
#include <optional>
#include <string>

#include "platform/code_signing.h"
#include "platform/app_bundle/bundle_signature.h"

namespace zelvo::linux_platform {

// Bundle signatures of the project's release tool: an Ed25519 signature over a manifest
// of every file. The key the running copy trusts is read once, from its own bundle.
class SodiumCodeSigning : public platform::CodeSigning {
public:
    explicit SodiumCodeSigning(const std::string& runningBundlePath);

    std::optional<std::string> signerKeyId(const std::string& bundlePath) override;
    Outcome checkValidity(const std::string& bundlePath, const platform::CodeRequirement& requirement) override;

private:
    std::optional<PublicKey> trusted_;
    std::string whyNoTrustedKey_;
};

}  // namespace zelvo::linux_platform
