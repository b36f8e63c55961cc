// The releases folder's version file, and the order of the versions it may name.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "check.h"
#include "core/text.h"
#include "update/version.h"

using zelvo::fuzz::require;
using zelvo::isNewer;

namespace {

bool same(const std::string& a, const std::string& b) { return !isNewer(a, b) && !isNewer(b, a); }

// isNewer is a strict weak order, so that every version has one place among the others.
void checkOrder(const std::string& a, const std::string& b, const std::string& c) {
    require(!isNewer(a, a), "no version is newer than itself");
    require(!(isNewer(a, b) && isNewer(b, a)), "of two versions at most one is newer");
    require(!(isNewer(a, b) && isNewer(b, c)) || isNewer(a, c), "newer than a newer one is newer");
    require(!(same(a, b) && same(b, c)) || same(a, c), "equal to an equal one is equal");
    require(!(same(a, b) && isNewer(b, c)) || isNewer(a, c), "equal to a newer one is newer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    if (const auto version = zelvo::versionFromFile(body)) {
        require(!version->empty() && zelvo::isValidUtf8(*version), "a version is non-empty text");
        require(body.find(*version) != std::string::npos, "a version is a piece of its file");
        require(zelvo::trimWhitespaceAndNewlines(*version) == *version, "a version has no white space around it");
        require(version->size() <= zelvo::kMaxVersionLength, "a version is at most 32 characters");
        require(version->find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-+") ==
                    std::string::npos,
                "a version is letters, digits, '.', '-' and '+'");
    }

    FuzzedDataProvider provider(data, size);
    const std::string a = provider.ConsumeRandomLengthString(64), b = provider.ConsumeRandomLengthString(64),
                      c = provider.ConsumeRemainingBytesAsString();
    checkOrder(a, b, c);
    return 0;
}
