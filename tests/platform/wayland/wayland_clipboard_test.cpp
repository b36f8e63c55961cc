#include "platform/wayland/wayland_clipboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "core/log.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/wayland_desktop.h"

namespace zelvo::linux_platform {
namespace {

using Strings = std::vector<std::string>;
using test::lines;
using test::randomBytes;

std::string socketOf(const test::WaylandDesktop& desktop) {
    const auto env = desktop.environment();
    const std::string name = env.at("WAYLAND_DISPLAY").value_or("");
    return name.rfind('/', 0) == 0 ? name : env.at("XDG_RUNTIME_DIR").value_or("") + "/" + name;
}

const std::string kText = "plain text \xe2\x9c\x93";
const std::string kHtml = "<p>rich <b>text</b></p>";
const std::string kBlob = randomBytes(3'000'000);  // far beyond a pipe's buffer
const std::string kBlobType = "application/x-zelvo-blob";

class WaylandClipboardTest : public ::testing::Test {
protected:
    test::WaylandDesktop desktop;
    WaylandClipboard clipboard{socketOf(desktop)};

    // What wl-paste, an independent client, reads of a type.
    test::RunResult paste(const std::string& type) {
        return test::run({"wl-paste", "--no-newline", "--type", type}, desktop.environment());
    }

    // Another client owning the clipboard; returns once this process sees its types.
    std::unique_ptr<test::Process> own(const std::vector<std::pair<std::string, std::string>>& served,
                                       const Strings& silent = {}) {
        std::vector<std::string> argv{ZELVO_DATA_CONTROL_OWNER};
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
        EXPECT_TRUE(test::waitUntil([&] { return clipboard.types(0) == types; }, 20))
            << "the owner's selection never arrived: " << owner->standardError();
        return owner;
    }

    std::size_t requestsSeenBy(const test::Process& owner) {
        const auto said = lines(owner.standardOutput());
        return std::count_if(said.begin(), said.end(), [](const auto& l) { return l.rfind("asked ", 0) == 0; });
    }
};

TEST_F(WaylandClipboardTest, SavesEveryTypeOfAnotherClientByteForByte) {
    const auto owner = own({{"text/plain;charset=utf-8", kText}, {"text/html", kHtml}, {kBlobType, kBlob}});

    EXPECT_EQ(clipboard.itemCount(), 1);
    EXPECT_EQ(clipboard.data(0, "text/plain;charset=utf-8"), kText);
    EXPECT_EQ(clipboard.data(0, "text/html"), kHtml);
    const auto blob = clipboard.data(0, kBlobType);
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->size(), kBlob.size());
    EXPECT_TRUE(*blob == kBlob);
    EXPECT_EQ(clipboard.data(0, "text/x-not-offered"), std::nullopt);
    EXPECT_EQ(clipboard.types(1), Strings{});
    EXPECT_EQ(clipboard.data(1, "text/html"), std::nullopt);
}

TEST_F(WaylandClipboardTest, ServesPlainTextMarkedSecretToOtherClients) {
    const std::string text = "h\xc3\xa9llo w\xc3\xb6rld \xe2\x9c\x93";
    clipboard.setPlainText(text);

    EXPECT_TRUE(clipboard.ownsClipboard());
    const auto listed = test::run({"wl-paste", "--list-types"}, desktop.environment());
    EXPECT_EQ(lines(listed.out), (Strings{"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT",
                                          "x-kde-passwordManagerHint"}));
    const std::pair<std::string, std::string> expected[] = {
        {"text/plain;charset=utf-8", text},
        {"UTF8_STRING", text},
        {"text/plain", text},
        {"TEXT", text},
        {"STRING", "h\xe9llo w\xf6rld ?"},  // ISO Latin-1
        {"x-kde-passwordManagerHint", "secret"},
    };
    for (const auto& [type, bytes] : expected) {
        SCOPED_TRACE(type);
        const auto read = paste(type);
        EXPECT_TRUE(read.ok()) << read.err;
        EXPECT_EQ(read.out, bytes);
    }
    // Our own offer reads back through the compositor like anyone's.
    EXPECT_EQ(clipboard.data(0, "text/plain"), text);
}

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
        const auto read = paste(type);
        EXPECT_TRUE(read.ok()) << read.err;
        EXPECT_EQ(read.out.size(), bytes.size());
        EXPECT_TRUE(read.out == bytes);
    }
}

TEST_F(WaylandClipboardTest, AReaderThatStopsReadingHoldsUpNoOtherRead) {
    clipboard.writeItems({platform::ClipboardItem{{{kBlobType, kBlob}, {"text/plain", kText}}}});
    // wl-paste stops reading once the pipe to sleep is full.
    auto stuck = std::make_unique<test::Process>(
        std::vector<std::string>{"sh", "-c", "wl-paste --type " + kBlobType + " | sleep 600"},
        test::SpawnOptions{desktop.environment()});
    ASSERT_TRUE(test::waitUntil([&] { return clipboard.answeredRequests() == 1; }, 20));

    const auto read = paste("text/plain");
    EXPECT_TRUE(read.ok()) << read.err;
    EXPECT_EQ(read.out, kText);
    EXPECT_TRUE(clipboard.data(0, kBlobType) == kBlob);

    // The reader going away mid-transfer must not end this process.
    stuck.reset();
    EXPECT_EQ(paste("text/plain").out, kText);
    EXPECT_TRUE(clipboard.ownsClipboard());
}

TEST_F(WaylandClipboardTest, AnOwnerThatNeverAnswersIsGivenUpOnOnceTheLimitIsSpent) {
    Strings silent;
    for (int i = 0; i < 50; ++i) silent.push_back("text/x-stall-" + std::to_string(i));
    const auto owner = own({{"text/html", kHtml}}, silent);

    clipboard.limitReads(2.0);
    const auto types = clipboard.types(0);
    ASSERT_EQ(types.size(), 51u);
    int read = 0;
    for (auto it = types.rbegin(); it != types.rend(); ++it) read += clipboard.data(0, *it).has_value();
    EXPECT_EQ(read, 0) << "the readable type came after the limit was spent";
    // Each unanswered request waits its second: two fit into the limit, not fifty.
    EXPECT_LE(requestsSeenBy(*owner), 3u);

    clipboard.limitReads(2.0);  // a new save starts with the whole limit
    EXPECT_EQ(clipboard.data(0, "text/html"), kHtml);
}

TEST(WaylandClipboardWithoutCompositor, ReadsNothingWritesNothingAndSaysWhy) {
    test::TempDir dir;
    ASSERT_EQ(openLog(dir.file("daemon.log")).error(), "");
    {
        WaylandClipboard clipboard(dir.file("no-such-display"));
        clipboard.limitReads(1.0);
        EXPECT_EQ(clipboard.itemCount(), 0);
        EXPECT_EQ(clipboard.types(0), Strings{});
        EXPECT_EQ(clipboard.data(0, "text/plain"), std::nullopt);
        clipboard.setPlainText("dictated");
        clipboard.writeItems({platform::ClipboardItem{{{"text/plain", "restored"}}}});
        clipboard.clearContents();
        EXPECT_FALSE(clipboard.ownsClipboard());
    }
    closeLog();
    EXPECT_NE(test::readFile(dir.file("daemon.log"))
                  .find("ERROR: Wayland clipboard unavailable: cannot connect to the Wayland display " +
                        dir.file("no-such-display")),
              std::string::npos);
}

}  // namespace
}  // namespace zelvo::linux_platform
