/*
 * Reads the repository's JSON listing into catalogue entries and picks the one a download is
 * checked against. A malformed listing gives no result at all, while single entries that are not
 * usable model files are skipped. An entry without a valid digest stays in the list, but
 * listedForDownload refuses it.
 */
#include "models/model_list.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "models/store.h"

namespace zelvo {

namespace {

using Json = nlohmann::json;

// A JSON number as a signed 64-bit integer, a fraction cut off.
std::int64_t wholeNumber(const Json& number) {
    if (number.is_number_integer()) return number.get<std::int64_t>();
    if (number.is_number_unsigned())
        return static_cast<std::int64_t>(std::min<std::uint64_t>(number.get<std::uint64_t>(),
                                                                 std::numeric_limits<std::int64_t>::max()));
    // 1536.9 becomes 1536. The bounds below sit just inside the 64-bit range of about 9.22e18,
    // because converting a double outside that range is undefined.
    const double value = std::trunc(number.get<double>());
    if (value >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// The repository's object id of a large file: 64 hexadecimal digits, lower-cased.
std::string sha256Of(const Json& entry) {
    const auto lfs = entry.find("lfs");
    if (lfs == entry.end() || !lfs->is_object()) return {};
    const auto oid = lfs->find("oid");
    if (oid == lfs->end() || !oid->is_string()) return {};
    std::string digest = oid->get<std::string>();
    if (digest.size() != 64 || !std::all_of(digest.begin(), digest.end(), [](unsigned char c) { return std::isxdigit(c); }))
        return {};
    // installDownloadedModel compares digests as plain strings, so a difference in case alone
    // would count as damage.
    std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return std::tolower(c); });
    return digest;
}

}  // namespace

std::optional<std::vector<CatalogueEntry>> modelListFromJSON(const std::string& body) {
    // With exceptions turned off, bad JSON comes back as a discarded value instead of throwing.
    const Json answer = Json::parse(body, nullptr, false);
    if (answer.is_discarded() || !answer.is_array()) return std::nullopt;
    // One element that is no object voids the whole listing. An empty array passes and gives an
    // empty list, not none.
    if (!std::all_of(answer.begin(), answer.end(), [](const Json& entry) { return entry.is_object(); }))
        return std::nullopt;

    std::vector<CatalogueEntry> entries;
    for (const auto& entry : answer) {
        const auto path = entry.find("path");
        const auto size = entry.find("size");
        if (path == entry.end() || !path->is_string() || size == entry.end() || !size->is_number()) continue;
        const auto name = modelNameFromFileName(path->get<std::string>());
        // A name feeds a file path: one that would lead out of the model directory, or
        // that a path cannot hold, is no model of ours.
        if (!name || name->find('\0') != std::string::npos || !modelPath(*name)) continue;
        entries.push_back({*name, wholeNumber(*size), sha256Of(entry)});
    }
    return entries;
}

const std::string uncheckedModelMessage =
    "Zelvo couldn't check the model against the repository's list, so it wasn't installed. Try again when you're "
    "online.";

Result<CatalogueEntry> listedForDownload(const std::vector<CatalogueEntry>& listing, const std::string& name) {
    const auto entry =
        std::find_if(listing.begin(), listing.end(), [&](const CatalogueEntry& e) { return e.name == name; });
    // An unknown name, a missing digest and a negative size all end in the same message; a size of
    // 0 is accepted.
    if (entry == listing.end() || entry->sha256.empty() || entry->size < 0) return fail(uncheckedModelMessage);
    return *entry;
}

}  // namespace zelvo
