#include "platform/wayland/wayland_clipboard.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/log.h"
#include "support/clipboard_suite.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/wayland_desktop.h"

namespace zelvo::linux_platform {
namespace {

using Strings = std::vector<std::string>;
using test::lines;

std::string socketOf(const test::WaylandDesktop& desktop) {
    const auto env = desktop.environment();
    const std::string name = env.at("WAYLAND_DISPLAY").value_or("");
    return name.rfind('/', 0) == 0 ? name : env.at("XDG_RUNTIME_DIR").value_or("") + "/" + name;
}

const std::string& kText = test::kClipboardText;
const std::string& kHtml = test::kClipboardHtml;
const std::string& kBlob = test::kClipboardLarge;
const std::string kBlobType = "application/x-zelvo-blob";

// The Wayland clipboard in a headless sway of its own, with wl-paste and a data-control
// owner of the tests' own beside it.
struct WaylandSide {
    static inline const std::string textType = "text/plain;charset=utf-8";
    static inline const std::string largeType = kBlobType;
    static inline const Strings protocolTypes{};

    test::WaylandDesktop desktop;
    WaylandClipboard clipboard{socketOf(desktop)};
    WaylandClipboard mirroring{socketOf(desktop), true};

    // What wl-paste, an independent client, reads of a type.
    test::RunResult read(const std::string& type) {
        return test::run({"wl-paste", "--no-newline", "--type", type}, desktop.environment());
    }
    Strings offered() { return lines(test::run({"wl-paste", "--list-types"}, desktop.environment()).out); }
    test::RunResult readPrimary(const std::string& type) {
        return test::run({"wl-paste", "--primary", "--no-newline", "--type", type}, desktop.environment());
    }
    Strings offeredOnPrimary() {
        return lines(test::run({"wl-paste", "--primary", "--list-types"}, desktop.environment()).out);
    }

    // Another client owning the clipboard (or the primary selection); returns once this
    // process sees its types.
    std::unique_ptr<test::Process> own(const std::vector<std::pair<std::string, std::string>>& served,
                                       const Strings& silent = {}, bool primary = false) {
        std::vector<std::string> argv{ZELVO_DATA_CONTROL_OWNER};
        if (primary) argv.push_back("--primary");
        Strings types;
        for (const auto& [type, bytes] : served) {
            const auto file = desktop.scratch("served-" + std::to_string(types.size()));
            test::writeFile(file, bytes);
            argv.push_back(type + "=" + file);
            types.push_back(type);
        }
        for (const auto& type : silent) {
            argv.push_back("silent:" + type);
            types.push_back(type);
        }
        auto owner = std::make_unique<test::Process>(argv, test::SpawnOptions{desktop.environment()});
        const auto seen = [&] { return primary ? mirroring.primaryTypes() : clipboard.types(0); };
        EXPECT_TRUE(test::waitUntil([&] { return seen() == types; }, 20))
            << "the owner's selection never arrived: " << owner->standardError();
        return owner;
    }

    static std::size_t requestsSeenBy(const test::Process& owner) {
        const auto said = lines(owner.standardOutput());
        return std::count_if(said.begin(), said.end(), [](const auto& l) { return l.rfind("asked ", 0) == 0; });
    }
};

INSTANTIATE_TYPED_TEST_SUITE_P(WaylandClipboardTest, ClipboardTest, WaylandSide);
INSTANTIATE_TYPED_TEST_SUITE_P(WaylandClipboardTest, PrimarySelectionTest, WaylandSide);

class WaylandClipboardTest : public ::testing::Test, protected WaylandSide {};

TEST_F(WaylandClipboardTest, RestoresEveryTypeAndServesItAfterTheOwnerHasGone) {
    auto owner = own({{"text/plain;charset=utf-8", kText}, {"text/html", kHtml}, {kBlobType, kBlob}});
    platform::ClipboardItem saved;
    for (const auto& type : clipboard.types(0)) saved.representations.emplace_back(type, clipboard.data(0, type).value());
    owner->stop();
    owner.reset();
    ASSERT_TRUE(test::waitUntil([&] { return clipboard.itemCount() == 0; }, 20));

    // Items beyond the first add their types; a type already there keeps the first bytes.
    clipboard.writeItems({saved, platform::ClipboardItem{{{"text/html", "later"}, {"image/x-extra", "extra"}}}});

    EXPECT_EQ(clipboard.types(0), (Strings{"text/plain;charset=utf-8", "text/html", kBlobType, "image/x-extra"}));
    const std::pair<std::string, std::string> expected[] = {
        {"text/plain;charset=utf-8", kText}, {"text/html", kHtml}, {kBlobType, kBlob}, {"image/x-extra", "extra"}};
    for (const auto& [type, bytes] : expected) {
        SCOPED_TRACE(type);
        const auto pasted = read(type);
        EXPECT_TRUE(pasted.ok()) << pasted.err;
        EXPECT_EQ(pasted.out.size(), bytes.size());
        EXPECT_TRUE(pasted.out == bytes);
    }
}

TEST_F(WaylandClipboardTest, AReaderThatStopsReadingHoldsUpNoOtherRead) {
    clipboard.writeItems({platform::ClipboardItem{{{kBlobType, kBlob}, {"text/plain", kText}}}});
    // wl-paste stops reading once the pipe to sleep is full.
    auto stuck = std::make_unique<test::Process>(
        std::vector<std::string>{"sh", "-c", "wl-paste --type " + kBlobType + " | sleep 600"},
        test::SpawnOptions{desktop.environment()});
    ASSERT_TRUE(test::waitUntil([&] { return clipboard.answeredRequests() == 1; }, 20));

    const auto pasted = read("text/plain");
    EXPECT_TRUE(pasted.ok()) << pasted.err;
    EXPECT_EQ(pasted.out, kText);
    EXPECT_TRUE(clipboard.data(0, kBlobType) == kBlob);

    // The reader going away mid-transfer must not end this process.
    stuck.reset();
    EXPECT_EQ(read("text/plain").out, kText);
    EXPECT_TRUE(clipboard.ownsClipboard());
}

TEST(WaylandClipboardWithoutCompositor, ReadsNothingWritesNothingAndSaysWhy) {
    test::TempDir dir;
    ASSERT_EQ(openLog(dir.file("daemon.log")).error(), "");
    {
        WaylandClipboard clipboard(dir.file("no-such-display"), true);
        clipboard.limitReads(1.0);
        EXPECT_EQ(clipboard.itemCount(), 0);
        EXPECT_EQ(clipboard.types(0), Strings{});
        EXPECT_EQ(clipboard.data(0, "text/plain"), std::nullopt);
        clipboard.setPlainText("dictated");
        clipboard.writeItems({platform::ClipboardItem{{{"text/plain", "restored"}}}});
        clipboard.clearContents();
        EXPECT_FALSE(clipboard.ownsClipboard());
        EXPECT_FALSE(clipboard.available());
    }
    closeLog();
    EXPECT_NE(test::readFile(dir.file("daemon.log"))
                  .find("ERROR: Wayland clipboard unavailable: cannot connect to the Wayland display " +
                        dir.file("no-such-display")),
              std::string::npos);
}

}  // namespace
}  // namespace zelvo::linux_platform
