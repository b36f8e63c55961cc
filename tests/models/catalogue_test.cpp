#include "models/catalogue.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <thread>

#include "models/store.h"
#include "support/temp_dir.h"

namespace zelvo {
namespace {

using Entries = std::vector<CatalogueEntry>;

constexpr std::int64_t MiB = 1048576;

// Runs fn on a thread of its own without the capabilities that let root past file
// permissions, so that a denied permission holds for root too.
void withoutPermissionOverride(const std::function<void()>& fn) {
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2]{};
        if (::syscall(SYS_capget, &header, caps) == 0) {
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) caps[cap / 32].effective &= ~(1u << (cap % 32));
            ::syscall(SYS_capset, &header, caps);
        }
        fn();
    }).join();
}

TEST(ModelCatalogue, BuiltInCatalogueInBytes) {
    EXPECT_EQ(builtinCatalogue(), (Entries{{"tiny", 78643200},
                                           {"tiny.en", 78643200},
                                           {"base", 148897792},
                                           {"base.en", 148897792},
                                           {"small", 488636416},
                                           {"small.en", 488636416},
                                           {"medium", 1533018112},
                                           {"medium.en", 1533018112},
                                           {"large-v3-turbo", 1624244224},
                                           {"large-v1", 3096444928},
                                           {"large-v2", 3096444928},
                                           {"large-v3", 3096444928}}));
}

TEST(ModelCatalogue, FormatBytes) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0 MB"},
        {1048575, "0 MB"},
        {1048576, "1 MB"},
        {78643200, "75 MB"},
        {148897792, "142 MB"},
        {1073741823, "1023 MB"},
        {1073741824, "1.0 GB"},
        {1533018112, "1.4 GB"},
        {1624244224, "1.5 GB"},
        {3096444928, "2.9 GB"},
        {2104533975, "2.0 GB"},  // 1.96 GiB rounds up to the whole number
        {-1048576, "-1 MB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(formatBytes(bytes), text) << bytes;
}

TEST(ModelCatalogue, ModelDescriptions) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tiny", "Fastest, least accurate \u00b7 All languages"},
        {"tiny.en", "Fastest, least accurate \u00b7 English only"},
        {"base", "Very fast, basic accuracy \u00b7 All languages"},
        {"small", "Fast, good accuracy \u00b7 All languages"},
        {"medium.en", "Slower, high accuracy \u00b7 English only"},
        {"large-v1", "Slow, first large model (outdated) \u00b7 All languages"},
        {"large-v2", "Slow, very high accuracy (superseded by v3) \u00b7 All languages"},
        {"large-v3", "Slowest, best accuracy \u00b7 All languages"},
        {"large-v3-turbo", "Near large-v3 accuracy, much faster \u00b7 All languages \u00b7 recommended"},
        {"large-v3-turbo-q5_0", "Near large-v3 accuracy, much faster \u00b7 compressed (q5) \u00b7 All languages"},
        {"large-v3-turbo-q8_0", "Near large-v3 accuracy, much faster \u00b7 compressed (q8) \u00b7 All languages"},
        {"small.en-q8_0", "Fast, good accuracy \u00b7 compressed (q8) \u00b7 English only"},
        {"base.en-q5_1", "Very fast, basic accuracy \u00b7 compressed (q5) \u00b7 English only"},
        {"tiny-q5_1-q8_0",
         "Fastest, least accurate \u00b7 compressed (q5) \u00b7 compressed (q8) \u00b7 All languages"},
        {"custom", "All languages"},
        {"custom.en", "English only"},
        {"Tiny", "All languages"},  // the table is case-sensitive
        {"", "All languages"},
    };
    for (const auto& [name, description] : cases) EXPECT_EQ(modelDescription(name), description) << name;
}

TEST(ModelCatalogue, MergedWithTheModelDirectory) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> files;  // file name to content
        Entries list;
        Entries merged;
        bool unreadable = false;  // the directory can be listed, its entries not looked at
        bool missing = false;
    };
    const Entries twoTiny = {{"tiny", 75 * MiB}, {"tiny.en", 75 * MiB}};
    const std::vector<Case> cases = {
        {"a missing directory adds nothing", {}, twoTiny, twoTiny, false, true},
        {"an unknown model by its own size, in size order",
         {{"ggml-custom.bin", std::string(100, 'x')}},
         twoTiny,
         {{"custom", 100}, {"tiny", 75 * MiB}, {"tiny.en", 75 * MiB}}},
        {"a catalogue model keeps the catalogue's size", {{"ggml-tiny.bin", "abc"}}, twoTiny, twoTiny},
        {"other entries are no models",
         {{"current.bin", ""}, {".current.bin.tmp", ""}, {"notes.txt", ""}, {"ggml-small.bin.part", ""},
          {"GGML-small.bin", ""}},
         twoTiny,
         twoTiny},
        {"the empty name", {{"ggml-.bin", "ab"}}, twoTiny, {{"", 2}, {"tiny", 75 * MiB}, {"tiny.en", 75 * MiB}}},
        {"an unreadable entry gets size 0 and comes first",
         {{"ggml-custom.bin", std::string(100, 'x')}},
         {{"tiny", 75 * MiB}},
         {{"custom", 0}, {"tiny", 75 * MiB}},
         true},
        {"equal sizes by name in code-point order",
         {{"ggml-b.bin", "12"}, {"ggml-a.bin", "12"}, {"ggml-B.bin", "12"}, {"ggml-\u00e9.bin", "12"},
          {"ggml-z.bin", "12"}},
         {{"large-v3", 2953 * MiB}, {"large-v2", 2953 * MiB}, {"large-v1", 2953 * MiB}, {"tiny.en", 75 * MiB},
          {"tiny", 75 * MiB}, {"large-v3-turbo", 1549 * MiB}},
         {{"B", 2}, {"a", 2}, {"b", 2}, {"z", 2}, {"\u00e9", 2}, {"tiny", 75 * MiB}, {"tiny.en", 75 * MiB},
          {"large-v3-turbo", 1549 * MiB}, {"large-v1", 2953 * MiB}, {"large-v2", 2953 * MiB},
          {"large-v3", 2953 * MiB}}},
        {"the built-in catalogue keeps its order", {}, builtinCatalogue(), builtinCatalogue()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        modelDir = c.missing ? dir.file("models") : dir.path();
        for (const auto& [file, content] : c.files) test::writeFile(dir.file(file), content);
        Entries merged;
        if (c.unreadable) {
            ASSERT_EQ(::chmod(dir.path().c_str(), 0600), 0);
            withoutPermissionOverride([&] { merged = mergedWithInstalledModels(c.list); });
            ::chmod(dir.path().c_str(), 0700);
        } else {
            merged = mergedWithInstalledModels(c.list);
        }
        EXPECT_EQ(merged, c.merged);
    }
}

TEST(ModelCatalogue, BuiltInSizesAsShown) {
    std::vector<std::string> shown;
    for (const auto& entry : builtinCatalogue()) shown.push_back(formatBytes(entry.size));
    EXPECT_EQ(shown, (std::vector<std::string>{"75 MB", "75 MB", "142 MB", "142 MB", "466 MB", "466 MB", "1.4 GB",
                                               "1.4 GB", "1.5 GB", "2.9 GB", "2.9 GB", "2.9 GB"}));
}

}  // namespace
}  // namespace zelvo
