#include "platform/fake/fake_code_signing.h"

#include <nlohmann/json.hpp>

#include "core/files.h"

namespace zelvo::fake {

namespace {

const char* const kMarker = "/FakeSignature.json";

nlohmann::json markerOf(const std::string& bundlePath) {
    std::string text;
    if (!readWholeFile(bundlePath + kMarker, text)) return nullptr;
    auto marker = nlohmann::json::parse(text, nullptr, false);
    if (!marker.is_object() || !marker.value("keyId", nlohmann::json()).is_string()) return nullptr;
    return marker;
}

}  // namespace

void FakeCodeSigning::sign(const std::string& bundlePath, const std::string& keyId, const std::string& identifier,
                           bool intact) {
    const nlohmann::json marker = {{"keyId", keyId}, {"identifier", identifier}, {"intact", intact}};
    writeFileAtomically(bundlePath + kMarker, marker.dump());
}

std::optional<std::string> FakeCodeSigning::signerKeyId(const std::string& bundlePath) {
    const auto marker = markerOf(bundlePath);
    if (marker.is_null()) return std::nullopt;
    return marker["keyId"].get<std::string>();
}

Outcome FakeCodeSigning::checkValidity(const std::string& bundlePath, const platform::CodeRequirement& requirement) {
    {
        std::lock_guard lock(mutex_);
        checks_.emplace_back(bundlePath, requirement);
    }
    const auto marker = markerOf(bundlePath);
    if (marker.is_null()) return fail("The bundle is not signed");
    if (trustedKeyId.empty()) return fail("This copy trusts no signing key");
    if (requirement.signerKeyId != trustedKeyId || marker["keyId"] != trustedKeyId)
        return fail("The bundle is not signed with the key this copy trusts");
    if (marker.value("identifier", "") != requirement.identifier) return fail("The bundle is signed as another");
    if (!marker.value("intact", false)) return fail("The bundle's files differ from the signed ones");
    return {};
}

std::vector<std::pair<std::string, platform::CodeRequirement>> FakeCodeSigning::checks() {
    std::lock_guard lock(mutex_);
    return checks_;
}

}  // namespace zelvo::fake
