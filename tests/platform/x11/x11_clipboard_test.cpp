#include "platform/x11/x11_clipboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "peer.h"
#include "platform/x11/x11_paste_keystroke.h"
#include "support/clipboard_suite.h"
#include "support/desktop.h"
#include "support/wait.h"

namespace zelvo::linux_platform {
namespace {

using Strings = std::vector<std::string>;
using test::lines;

const std::string& kText = test::kClipboardText;
const std::string& kHtml = test::kClipboardHtml;
const std::string& kImage = test::kClipboardLarge;

// The X11 clipboard in an Xvfb of its own, with xclip and the tests' own X client beside it.
struct X11Side {
    static inline const std::string textType = "UTF8_STRING";
    static inline const std::string largeType = "image/png";
    static inline const Strings protocolTypes{"TARGETS", "TIMESTAMP", "MULTIPLE"};

    test::HeadlessDesktop desktop{{.windowManager = false, .trayHost = false, .soundServer = false}};
    test::Peer peer{desktop};
    X11Clipboard clipboard{desktop.display()};
    X11Clipboard mirroring{desktop.display(), true};

    // What xclip, an independent client, reads of a target.
    test::RunResult read(const std::string& target, const std::string& selection = "clipboard") {
        return test::run({"xclip", "-o", "-selection", selection, "-t", target}, desktop.environment());
    }
    Strings offered() { return lines(read("TARGETS").out); }
    test::RunResult readPrimary(const std::string& target) { return read(target, "primary"); }
    Strings offeredOnPrimary() { return lines(readPrimary("TARGETS").out); }

    std::unique_ptr<test::Process> own(const std::vector<std::pair<std::string, std::string>>& served,
                                       const Strings& silent = {}, bool primary = false) {
        Strings targets;
        if (primary) targets.push_back("--primary");
        for (const auto& [target, bytes] : served)
            targets.push_back(target + "=" + peer.file("served-" + std::to_string(targets.size()), bytes));
        for (const auto& target : silent) targets.push_back("silent:" + target);
        return peer.own(targets);
    }

    static std::size_t requestsSeenBy(const test::Process& owner) {
        const auto said = lines(owner.standardOutput());
        return std::count_if(said.begin(), said.end(), [](const auto& l) { return l.rfind("asked ", 0) == 0; });
    }
};

INSTANTIATE_TYPED_TEST_SUITE_P(X11ClipboardTest, ClipboardTest, X11Side);
INSTANTIATE_TYPED_TEST_SUITE_P(X11ClipboardTest, PrimarySelectionTest, X11Side);

class X11ClipboardTest : public ::testing::Test, protected X11Side {
protected:
    std::unique_ptr<test::Process> ownThreeTargets() {
        return peer.own({"UTF8_STRING=" + peer.file("text", kText), "text/html=" + peer.file("html", kHtml),
                         "image/png=" + peer.file("image", kImage)});
    }
};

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

    EXPECT_EQ(offered(), (Strings{"TARGETS", "TIMESTAMP", "MULTIPLE", "UTF8_STRING", "TEXT", "image/png"}));
    for (const auto& [type, bytes] : saved.representations) {
        SCOPED_TRACE(type);
        const auto pasted = read(type);
        EXPECT_TRUE(pasted.ok()) << pasted.err;
        EXPECT_TRUE(pasted.out == bytes) << pasted.out.size() << " bytes instead of " << bytes.size();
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
    EXPECT_EQ(offered(), (Strings{"TARGETS", "TIMESTAMP", "MULTIPLE"}));
    EXPECT_FALSE(read("UTF8_STRING").ok());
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

// On GNOME's XWayland display mutter reads each new clipboard once for a copy of its own,
// before any application can paste it, and relays the pastes naming the same time: only the
// reads after that copy are pastes, and every read of the primary selection.
TEST_F(X11ClipboardTest, WhereTheDesktopCopiesEachNewClipboardOnlyTheReadsAfterTheCopyArePastes) {
    X11Clipboard bridged(desktop.display(), true, /*desktopCopies=*/true);
    bridged.setPlainText("dictated");
    const auto mark = bridged.textReads();
    EXPECT_EQ(mark, 0u);
    EXPECT_EQ(read("UTF8_STRING").out, "dictated") << "the desktop's copy";
    EXPECT_EQ(bridged.textReads(), mark);
    EXPECT_FALSE(bridged.waitForTextRead(mark, 0.2));
    EXPECT_EQ(read("text/plain;charset=utf-8").out, "dictated") << "the paste";
    EXPECT_TRUE(bridged.waitForTextRead(mark, 10.0));
    EXPECT_EQ(bridged.textReads(), mark + 1);

    // The next text is copied again; a paste from the primary selection needs no copy first.
    bridged.setPlainText("dictated again");
    EXPECT_EQ(bridged.textReads(), 0u);
    EXPECT_EQ(readPrimary("UTF8_STRING").out, "dictated again");
    EXPECT_TRUE(bridged.waitForTextRead(0, 10.0));
    EXPECT_EQ(read("UTF8_STRING").out, "dictated again");
    EXPECT_EQ(read("UTF8_STRING").out, "dictated again");
    EXPECT_EQ(bridged.textReads(), 2u);

    bridged.clearContents();
    bridged.writeItems({platform::ClipboardItem{{{"UTF8_STRING", "restored"}}}});
    for (int i = 0; i < 2; ++i) EXPECT_EQ(read("UTF8_STRING").out, "restored");
    EXPECT_EQ(bridged.textReads(), 0u) << "restored contents are not the text";
}

TEST(X11WithoutDisplay, EveryCallIsHarmless) {
    X11Clipboard clipboard(":4711", true);
    EXPECT_FALSE(clipboard.available());
    clipboard.setPlainText("dictated");
    clipboard.writeItems({platform::ClipboardItem{{{"text/plain", "x"}}}});
    clipboard.clearContents();
    EXPECT_EQ(clipboard.itemCount(), 0);
    EXPECT_EQ(clipboard.types(0), Strings{});
    EXPECT_EQ(clipboard.data(0, "text/plain"), std::nullopt);
    EXPECT_FALSE(clipboard.ownsPrimary());
    X11PasteKeystroke(":4711").post();
}

}  // namespace
}  // namespace zelvo::linux_platform
