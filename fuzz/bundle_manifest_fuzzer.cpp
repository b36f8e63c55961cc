// The signed manifest of an update's bundle: any text that parses has exactly the text
// its manifest formats to, and any manifest a scan could produce formats to a text that
// parses back to it.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "check.h"
#include "platform/app_bundle/bundle_manifest.h"

using zelvo::fuzz::require;
using zelvo::linux_platform::Manifest;
using zelvo::linux_platform::ManifestEntry;

namespace {

bool sameManifest(const Manifest& a, const Manifest& b) {
    return a.identifier == b.identifier && a.keyId == b.keyId && a.entries == b.entries;
}

void checkText(const std::string& text) {
    const auto parsed = zelvo::linux_platform::parseManifest(text);
    if (!parsed) return;
    const std::string formatted = zelvo::linux_platform::formatManifest(*parsed);
    require(formatted == text, "a manifest that parses has one text");
    const auto again = zelvo::linux_platform::parseManifest(formatted);
    require(again.ok() && sameManifest(*again, *parsed), "a formatted manifest parses back to itself");
}

// Relative, components joined by "/", none empty, "." or "..".
bool scannable(const std::string& path) {
    if (path.empty()) return false;
    for (std::size_t start = 0;;) {
        const auto slash = path.find('/', start);
        const std::string component = path.substr(start, slash - start);
        if (component.empty() || component == "." || component == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

Manifest manifestFrom(FuzzedDataProvider& provider) {
    static const char hex[] = "0123456789abcdef";
    Manifest manifest;
    manifest.identifier = provider.ConsumeRandomLengthString(32);
    manifest.keyId = provider.ConsumeRandomLengthString(32);
    while (provider.remaining_bytes() > 0 && manifest.entries.size() < 32) {
        ManifestEntry entry;
        entry.path = provider.ConsumeRandomLengthString(48);
        switch (provider.ConsumeIntegralInRange(0, 2)) {
            case 0:
                entry.type = ManifestEntry::Type::directory;
                entry.mode = provider.ConsumeIntegralInRange<unsigned>(0, 07777);
                break;
            case 1:
                entry.type = ManifestEntry::Type::file;
                entry.mode = provider.ConsumeIntegralInRange<unsigned>(0, 07777);
                entry.size = provider.ConsumeIntegral<std::uint64_t>();
                for (int i = 0; i < 64; ++i) entry.sha256 += hex[provider.ConsumeIntegralInRange(0, 15)];
                break;
            default:
                entry.type = ManifestEntry::Type::link;
                entry.target = provider.ConsumeRandomLengthString(48);
                // No link has an empty text.
                if (entry.target.empty()) entry.target = "t";
                break;
        }
        if (scannable(entry.path)) manifest.entries.push_back(std::move(entry));
    }
    auto& entries = manifest.entries;
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    entries.erase(std::unique(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path == b.path; }),
                  entries.end());
    return manifest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte chooses: text to parse, or a manifest to format.
    if (size == 0) return 0;
    if (data[0] % 2 == 0) {
        checkText(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
        return 0;
    }
    FuzzedDataProvider provider(data + 1, size - 1);
    const Manifest manifest = manifestFrom(provider);
    const std::string text = zelvo::linux_platform::formatManifest(manifest);
    const auto parsed = zelvo::linux_platform::parseManifest(text);
    require(parsed.ok(), "a formatted manifest parses");
    require(sameManifest(*parsed, manifest), "a formatted manifest parses to the same manifest");
    require(zelvo::linux_platform::formatManifest(*parsed) == text, "a manifest formats to one text");
    return 0;
}
