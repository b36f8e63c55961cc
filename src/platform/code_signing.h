#pragma once
#include <optional>
#include <string>

#include "platform/result.h"

namespace zelvo::platform {

// What a bundle must satisfy to be taken as a new version of the running one.
struct CodeRequirement {
    std::string identifier;  // the bundle identifier
    std::string signerKeyId;
};

// The code signatures of application bundles. The key a signature must be made with is
// the one the running copy trusts. Thread-safe.
class CodeSigning {
public:
    virtual ~CodeSigning() = default;
    // The signer's key id when the bundle's signature verifies; none for an unsigned
    // bundle or a broken signature. The bundle's files are not compared with it.
    virtual std::optional<std::string> signerKeyId(const std::string& bundlePath) = 0;
    // Whether the bundle is signed with the key the running copy trusts, under the
    // requirement's identifier and key id, and holds exactly the files it was signed
    // with, each as it was. The failure's message says what did not hold.
    virtual Outcome checkValidity(const std::string& bundlePath, const CodeRequirement& requirement) = 0;
};

}  // namespace zelvo::platform
