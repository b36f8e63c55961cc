#pragma once
// Code signatures a test writes into a bundle directory as a small marker file.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/code_signing.h"

namespace zelvo::fake {

// A bundle is signed when it holds the marker sign() writes; the key the running copy
// trusts is trustedKeyId (empty: none, as for an unsigned copy).
class FakeCodeSigning : public platform::CodeSigning {
public:
    // Marks the bundle directory as signed with the key of that id under the identifier;
    // a bundle not intact verifies its signature but not its files.
    static void sign(const std::string& bundlePath, const std::string& keyId, const std::string& identifier,
                     bool intact = true);

    std::optional<std::string> signerKeyId(const std::string& bundlePath) override;
    Outcome checkValidity(const std::string& bundlePath, const platform::CodeRequirement& requirement) override;
    // The bundles checked, with the requirement each was checked against.
    std::vector<std::pair<std::string, platform::CodeRequirement>> checks();

    std::string trustedKeyId;

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, platform::CodeRequirement>> checks_;
};

}  // namespace zelvo::fake
