#include "platform/x11/x11_clipboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>

#include "peer.h"
#include "platform/x11/x11_paste_keystroke.h"
#include "support/desktop.h"
#include "support/wait.h"

namespace zelvo::linux_platform {
namespace {

using Strings = std::vector<std::string>;
using test::lines;
using test::randomBytes;

const std::string kText = "plain text \xe2\x9c\x93";
const std::string kHtml = "<p>rich <b>text</b></p>";
const std::string kImage = randomBytes(3'000'000);  // beyond any single request: INCR both ways

class X11ClipboardTest : public ::testing::Test {
protected:
    test::HeadlessDesktop desktop{{.windowManager = false, .trayHost = false, .soundServer = false}};
    test::Peer peer{desktop};
    X11Clipboard clipboard{desktop.display()};

    // What xclip, an independent client, reads of a target.
    test::RunResult xclip(const std::string& target) {
        return test::run({"xclip", "-o", "-selection", "clipboard", "-t", target}, desktop.environment());
    }
    Strings xclipTargets() { return lines(xclip("TARGETS").out); }

    std::unique_ptr<test::Process> ownThreeTargets() {
        return peer.own({"UTF8_STRING=" + peer.file("text", kText), "text/html=" + peer.file("html", kHtml),
                         "image/png=" + peer.file("image", kImage)});
    }
};

TEST_F(X11ClipboardTest, SavesEveryTargetOfAnotherApplicationByteForByte) {
    const auto owner = ownThreeTargets();

    EXPECT_EQ(clipboard.itemCount(), 1);
    EXPECT_EQ(clipboard.types(0), (Strings{"UTF8_STRING", "text/html", "image/png"}));
    EXPECT_EQ(clipboard.data(0, "UTF8_STRING"), kText);
    EXPECT_EQ(clipboard.data(0, "text/html"), kHtml);
    EXPECT_TRUE(clipboard.data(0, "image/png") == kImage);
    EXPECT_EQ(clipboard.data(0, "text/x-not-offered"), std::nullopt);
    EXPECT_EQ(clipboard.types(1), Strings{});
}

TEST_F(X11ClipboardTest, DropsTargetsThatDoNotAnswerAndReadsTheRest) {
    const auto owner = peer.own({"UTF8_STRING=" + peer.file("text", kText), "silent:text/x-silent",
                                 "late:text/x-late", "text/html=" + peer.file("html", kHtml)});

    EXPECT_EQ(clipboard.types(0), (Strings{"UTF8_STRING", "text/x-silent", "text/x-late", "text/html"}));
    EXPECT_EQ(clipboard.data(0, "text/x-silent"), std::nullopt);
    EXPECT_EQ(clipboard.data(0, "text/x-late"), std::nullopt);
    EXPECT_EQ(clipboard.data(0, "text/html"), kHtml);
    // The answer that came after we gave up must not pass for a later read's.
    ASSERT_TRUE(test::waitUntil([&] { return owner->standardOutput().find("late answered") != std::string::npos; }, 10));
    EXPECT_EQ(clipboard.data(0, "UTF8_STRING"), kText);
}

TEST_F(X11ClipboardTest, AnOwnerThatStallsOnManyTargetsIsGivenUpOnOnceTheLimitIsSpent) {
    std::vector<std::string> targets;
    for (int i = 0; i < 50; ++i) targets.push_back("silent:text/x-stall-" + std::to_string(i));
    targets.push_back("text/html=" + peer.file("html", kHtml));
    const auto owner = peer.own(targets);

    clipboard.limitReads(2.0);
    const auto types = clipboard.types(0);
    ASSERT_EQ(types.size(), 51u);
    int read = 0;
    for (const auto& type : types) read += clipboard.data(0, type).has_value();
    EXPECT_EQ(read, 0) << "the readable target came after the limit was spent";
    // Each unanswered request waits its second: two fit into the limit, not fifty.
    const auto asked = lines(owner->standardOutput());
    EXPECT_LE(std::count_if(asked.begin(), asked.end(), [](const auto& l) { return l.rfind("asked", 0) == 0; }), 3);

    clipboard.limitReads(2.0);  // a new save starts with the whole limit
    EXPECT_EQ(clipboard.data(0, "text/html"), kHtml);
}

TEST_F(X11ClipboardTest, ServesPlainTextMarkedSecretToOtherApplications) {
    const std::string text = "h\xc3\xa9llo w\xc3\xb6rld \xe2\x9c\x93";
    clipboard.setPlainText(text);

    EXPECT_EQ(xclipTargets(), (Strings{"TARGETS", "TIMESTAMP", "MULTIPLE", "UTF8_STRING", "text/plain;charset=utf-8",
                                       "text/plain", "STRING", "TEXT", "x-kde-passwordManagerHint"}));
    const std::pair<std::string, std::string> expected[] = {
        {"text/plain;charset=utf-8", text},
        {"UTF8_STRING", text},
        {"text/plain", text},
        {"TEXT", text},
        {"STRING", "h\xe9llo w\xf6rld ?"},  // ISO Latin-1
        {"x-kde-passwordManagerHint", "secret"},
    };
    for (const auto& [target, bytes] : expected) {
        SCOPED_TRACE(target);
        const auto read = xclip(target);
        EXPECT_TRUE(read.ok()) << read.err;
        EXPECT_EQ(read.out, bytes);
    }
}

TEST_F(X11ClipboardTest, AnswersTimestampAndMultiple) {
    clipboard.setPlainText("dictated");

    const auto stamp = peer.get({"TIMESTAMP"})["TIMESTAMP"];
    EXPECT_EQ(stamp.how, "INTEGER 32");
    ASSERT_EQ(stamp.bytes.size(), 4u);
    EXPECT_NE(stamp.bytes, std::string(4, '\0'));

    auto got = peer.get({"UTF8_STRING", "text/x-not-offered", "x-kde-passwordManagerHint"}, true);
    EXPECT_EQ(got["UTF8_STRING"].how, "UTF8_STRING 8");
    EXPECT_EQ(got["UTF8_STRING"].bytes, "dictated");
    EXPECT_EQ(got["text/x-not-offered"].how, "refused");
    EXPECT_EQ(got["x-kde-passwordManagerHint"].bytes, "secret");
}

TEST_F(X11ClipboardTest, AnswersEachRequestWithTheContentsOfItsTime) {
    clipboard.setPlainText("dictated");
    const std::string dictatedAt = peer.get({"TIMESTAMP"})["TIMESTAMP"].bytes;
    ASSERT_EQ(dictatedAt.size(), 4u);
    clipboard.clearContents();
    clipboard.writeItems({platform::ClipboardItem{{{"UTF8_STRING", "restored"}}}});

    std::uint32_t time = 0;
    std::memcpy(&time, dictatedAt.data(), 4);
    // A paste asked for only after the restore, with the keystroke's time.
    EXPECT_EQ(peer.get({"UTF8_STRING"}, false, time)["UTF8_STRING"].bytes, "dictated");
    EXPECT_EQ(peer.get({"UTF8_STRING"})["UTF8_STRING"].bytes, "restored");
    EXPECT_EQ(peer.get({"UTF8_STRING"}, false, time - 1)["UTF8_STRING"].how, "refused");
}

// The daemon's own sequence: save, clear, dictation, clear, restore.
TEST_F(X11ClipboardTest, RestoresSavedContentsForOtherApplicationsAsTheyWere) {
    auto owner = peer.own({"UTF8_STRING=" + peer.file("text", kText), "TEXT@COMPOUND_TEXT=" + peer.file("ct", kHtml),
                           "image/png=" + peer.file("image", kImage)});
    platform::ClipboardItem saved;
    for (const auto& type : clipboard.types(0))
        if (auto bytes = clipboard.data(0, type)) saved.representations.emplace_back(type, std::move(*bytes));
    ASSERT_EQ(saved.representations.size(), 3u);
    clipboard.clearContents();
    EXPECT_TRUE(owner->waitExit(10)) << "the other application kept the clipboard";
    clipboard.setPlainText("dictated");
    clipboard.clearContents();
    clipboard.writeItems({saved});

    EXPECT_EQ(xclipTargets(), (Strings{"TARGETS", "TIMESTAMP", "MULTIPLE", "UTF8_STRING", "TEXT", "image/png"}));
    for (const auto& [type, bytes] : saved.representations) {
        SCOPED_TRACE(type);
        const auto read = xclip(type);
        EXPECT_TRUE(read.ok()) << read.err;
        EXPECT_TRUE(read.out == bytes) << read.out.size() << " bytes instead of " << bytes.size();
    }
    auto got = peer.get({"TEXT", "image/png"});
    EXPECT_EQ(got["TEXT"].how, "COMPOUND_TEXT 8");
    EXPECT_EQ(got["image/png"].how, "INCR");
}

TEST_F(X11ClipboardTest, ReadsItsOwnContentsWithoutAskingTheServer) {
    clipboard.setPlainText("dictated");
    EXPECT_EQ(clipboard.itemCount(), 1);
    EXPECT_EQ(clipboard.types(0), (Strings{"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT",
                                           "x-kde-passwordManagerHint"}));
    EXPECT_EQ(clipboard.data(0, "text/plain;charset=utf-8"), "dictated");

    const platform::ClipboardItem item{{{"text/html", kHtml}, {"image/png", kImage}}};
    clipboard.writeItems({item});
    EXPECT_EQ(clipboard.types(0), (Strings{"text/html", "image/png"}));
    EXPECT_TRUE(clipboard.data(0, "image/png") == kImage);
    EXPECT_EQ(clipboard.data(0, "UTF8_STRING"), std::nullopt);
}

TEST_F(X11ClipboardTest, ClearContentsLeavesAnEmptyClipboard) {
    const auto owner = ownThreeTargets();
    clipboard.clearContents();

    EXPECT_EQ(clipboard.itemCount(), 0);
    EXPECT_EQ(clipboard.types(0), Strings{});
    EXPECT_EQ(xclipTargets(), (Strings{"TARGETS", "TIMESTAMP", "MULTIPLE"}));
    EXPECT_FALSE(xclip("UTF8_STRING").ok());
    X11Clipboard another(desktop.display());
    EXPECT_EQ(another.types(0), Strings{});
}

TEST_F(X11ClipboardTest, ForgetsItsContentsWhenAnotherApplicationTakesTheClipboard) {
    clipboard.setPlainText("dictated");
    ASSERT_TRUE(clipboard.ownsClipboard());

    test::SpawnOptions options;
    options.environment = desktop.environment();
    // In the foreground: it serves from this process, which the test keeps until its end.
    test::Process other({"xclip", "-quiet", "-selection", "clipboard", "-t", "text/x-other", "-i",
                         peer.file("other", "other")},
                        options);
    ASSERT_TRUE(test::waitUntil([&] { return !clipboard.ownsClipboard(); }, 10));
    EXPECT_EQ(clipboard.types(0), Strings{"text/x-other"});
    EXPECT_EQ(clipboard.data(0, "text/x-other"), "other");
}

TEST(X11WithoutDisplay, EveryCallIsHarmless) {
    X11Clipboard clipboard(":4711");
    clipboard.setPlainText("dictated");
    clipboard.writeItems({platform::ClipboardItem{{{"text/plain", "x"}}}});
    clipboard.clearContents();
    EXPECT_EQ(clipboard.itemCount(), 0);
    EXPECT_EQ(clipboard.types(0), Strings{});
    EXPECT_EQ(clipboard.data(0, "text/plain"), std::nullopt);
    X11PasteKeystroke(":4711").post();
}

}  // namespace
}  // namespace zelvo::linux_platform
