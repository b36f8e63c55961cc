// The model listing as the repository's server might send it.
#include <algorithm>
#include <cstdint>
#include <string>

#include "check.h"
#include "core/files.h"
#include "core/text.h"
#include "models/model_list.h"
#include "models/store.h"

using zelvo::fuzz::require;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zelvo::modelDir = "/models";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const auto entries = zelvo::modelListFromJSON(body);
    if (!entries) return 0;
    for (const auto& entry : *entries) {
        const auto path = zelvo::modelPath(entry.name);
        require(path.ok(), "a listed model has a file path");
        require(entry.name.find('\0') == std::string::npos, "a listed model's name holds no NUL");
        require(zelvo::parentDirectory(*path) == zelvo::modelDir &&
                    zelvo::lastPathComponent(*path) == "ggml-" + entry.name + ".bin",
                "a listed model's file is in the model directory");
        require(zelvo::isValidUtf8(entry.name), "a listed model's name is UTF-8");
        require(entry.sha256.empty() ||
                    (entry.sha256.size() == 64 && std::all_of(entry.sha256.begin(), entry.sha256.end(), [](char c) {
                         return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                     })),
                "a listed digest is empty or 64 lower-case hexadecimal digits");
    }
    // A download is checked against the first entry of its name, and only one with a
    // digest and a size to stop the body at.
    for (const auto& entry : *entries) {
        const auto checked = zelvo::listedForDownload(*entries, entry.name);
        const auto first = std::find_if(entries->begin(), entries->end(),
                                        [&](const zelvo::CatalogueEntry& e) { return e.name == entry.name; });
        require(checked.ok() == (!first->sha256.empty() && first->size >= 0),
                "a download is checked exactly when the first entry of its name has a digest and a size");
        require(checked.ok() ? *checked == *first : checked.error() == zelvo::uncheckedModelMessage,
                "a download is checked against that entry, or refused as unchecked");
    }
    return 0;
}
