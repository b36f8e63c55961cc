#include "dictation/delivery.h"

#include "support/daemon_fixture.h"

namespace zelvo {
namespace {

using Strings = std::vector<std::string>;
using platform::ClipboardItem;

TEST(Hallucination, OnlyQuietAudioAndOnlyExactPhrases) {
    struct Case {
        std::string text;
        float power;
        bool dropped;
    };
    const std::vector<Case> cases = {
        {"Thank you.", -20.0f, true},
        {"Thank you.", -16.0f, false},  // -16 dB or louder is always accepted
        {"Thank you.", -16.1f, true},
        {"Thanks   for watching!", -30.0f, true},
        {"Thank you.\nThank you.", -30.0f, false},  // the line feed stays inside its piece
        {"\u266A you \u266A", -30.0f, false},       // musical notes are symbols
        {"  YOU  ", -30.0f, true},
        {"[blank_audio]", -30.0f, false},  // normalises to "blankaudio"
        {"\u201CThank you\u201D \u2014 ", -30.0f, true},  // curly quotes and a dash are punctuation
        {"thank-you", -30.0f, false},  // the hyphen goes, leaving one word
        {"Ondertiteling door de Amara.org gemeenschap", -40.0f, true},
        {"Untertitel der Amara.org-Community", -40.0f, true},
        {"Bedankt voor het kijken!", -49.0f, true},
        {"Thank you $", -30.0f, false},  // a currency sign is a symbol, it stays
        {"Спасибо.", -30.0f, false},
        {"谢谢。", -30.0f, false},
        {"Thank\tyou", -30.0f, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isLikelyHallucination(c.text, c.power), c.dropped) << c.text << " at " << c.power;
}

TEST(Hallucination, NormalisesCaseAndPunctuationByUnicodeRules) {
    EXPECT_EQ(normalisedForHallucinationCheck("ÉCOLE, «Straße»!"), "école straße");
    EXPECT_EQ(normalisedForHallucinationCheck("  a  \u00A0 b  "), "a \u00A0 b");
    EXPECT_EQ(normalisedForHallucinationCheck("İ"), "i\u0307");  // locale-independent lower case
}

class Delivery : public test::DaemonFixture {};

TEST_F(Delivery, BlankAndInventedResultsLeaveTheClipboardAlone) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Blank audio, skipping paste"},
        {"[BLANK_AUDIO]", "Blank audio, skipping paste"},
        {"Thank you.", "Likely hallucination on quiet audio (best avg -30.0 dB), skipping paste"},
    };
    fakes.clipboard.items = {ClipboardItem{{{"text/plain", "mine"}}}};
    for (const auto& [text, message] : cases) {
        fakes.sound.playing.clear();
        fakes.sound.events.clear();
        deliverTranscript(text, -30.0f);
        EXPECT_EQ(loggedSinceLastLook(), (Strings{"Whisper response: '" + text + "'", message}));
        EXPECT_EQ(fakes.sound.events, Strings{"play failed.wav"});
    }
    EXPECT_TRUE(fakes.clipboard.history.empty());
    EXPECT_EQ(fakes.paste.pastes, 0);
    EXPECT_TRUE(fakes.loop.sleeps().empty()) << "nothing to wait for";
}

TEST_F(Delivery, PastesThenRestoresEveryReadableRepresentation) {
    fakes.clipboard.items = {
        ClipboardItem{{{"text/html", "<b>rich</b>"}, {"text/plain", "rich"}, {"image/png", std::string(3 << 20, '\x89')}}},
        ClipboardItem{{{"application/x-broken", "?"}}},  // nothing readable: dropped
    };
    fakes.clipboard.unreadable = {"application/x-broken"};
    fakes.clipboard.applicationReadsAfter = 0.4;
    std::vector<ClipboardItem> seenByTheApplication;
    std::vector<double> sleptBeforeThePaste;
    fakes.paste.onPaste = [&] {
        seenByTheApplication = fakes.clipboard.items;
        sleptBeforeThePaste = fakes.loop.sleeps();
    };

    deliverTranscript("[blank_audio]", -10.0f);

    EXPECT_EQ(seenByTheApplication, (std::vector<ClipboardItem>{ClipboardItem{{{"text/plain", "[blank_audio]"}}}}));
    EXPECT_EQ(fakes.clipboard.items,
              (std::vector<ClipboardItem>{ClipboardItem{
                  {{"text/html", "<b>rich</b>"}, {"text/plain", "rich"}, {"image/png", std::string(3 << 20, '\x89')}}}}));
    EXPECT_EQ(fakes.clipboard.history, (Strings{"clear", "text:[blank_audio]", "clear", "write:1 items"}));
    EXPECT_TRUE(sleptBeforeThePaste.empty());
    EXPECT_EQ(fakes.clipboard.readWaits, std::vector<double>{0.4}) << "until the application has read the clipboard";
    EXPECT_EQ(fakes.loop.sleeps(), std::vector<double>{0.05}) << "and a moment more";
    EXPECT_EQ(logged(), (Strings{"Whisper response: '[blank_audio]'", "Copied to clipboard", "Pasted via fake keystroke",
                                 "Clipboard restored"}));
    EXPECT_EQ(fakes.sound.events, Strings{"play pasted.wav"});
}

TEST_F(Delivery, TheRestoreWaitsForTheApplicationsReadAfterThePasteOrTwoSeconds) {
    struct Case {
        std::string name;
        bool managerReadsAtOnce;
        std::optional<double> applicationReadsAfter;
        double waited;
        std::vector<double> slept;
    };
    const std::vector<Case> cases = {
        {"a read soon after the keystroke", false, 0.02, 0.02, {0.05}},
        {"a late read", false, 1.7, 1.7, {0.05}},
        {"no read at all", false, std::nullopt, 2.0, {}},
        {"only a clipboard manager's read of the new text", true, std::nullopt, 2.0, {}},
        {"a clipboard manager's read, then the application's", true, 0.3, 0.3, {0.05}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.clipboard.items = {ClipboardItem{{{"text/plain", "mine"}}}};
        fakes.clipboard.history.clear();
        fakes.clipboard.readWaits.clear();
        fakes.clipboard.managerReadsAtOnce = c.managerReadsAtOnce;
        fakes.clipboard.applicationReadsAfter = c.applicationReadsAfter;
        fakes.loop.clearSleeps();
        fakes.sound.playing.clear();
        fakes.sound.events.clear();

        deliverTranscript("Hello world.", -10.0f);

        EXPECT_EQ(fakes.clipboard.readWaits, std::vector<double>{c.waited});
        EXPECT_EQ(fakes.loop.sleeps(), c.slept);
        EXPECT_EQ(fakes.clipboard.history, (Strings{"clear", "text:Hello world.", "clear", "write:1 items"}));
        EXPECT_EQ(fakes.clipboard.items, (std::vector<ClipboardItem>{ClipboardItem{{{"text/plain", "mine"}}}}));
        EXPECT_EQ(loggedSinceLastLook(), (Strings{"Whisper response: 'Hello world.'", "Copied to clipboard",
                                                  "Pasted via fake keystroke", "Clipboard restored"}));
        EXPECT_EQ(fakes.sound.events, Strings{"play pasted.wav"});
    }
}

TEST_F(Delivery, AKeystrokeThatWasNotSentLeavesTheTranscriptForTheUserToPaste) {
    fakes.clipboard.items = {ClipboardItem{{{"text/plain", "mine"}}}};
    fakes.clipboard.applicationReadsAfter = 0.1;
    fakes.paste.sent = false;

    deliverTranscript("Hello world.", -10.0f);

    EXPECT_EQ(fakes.paste.pastes, 1);
    EXPECT_EQ(fakes.clipboard.items, (std::vector<ClipboardItem>{ClipboardItem{{{"text/plain", "Hello world."}}}}));
    EXPECT_EQ(fakes.clipboard.history, (Strings{"clear", "text:Hello world."})) << "no restore";
    EXPECT_EQ(logged(), (Strings{"Whisper response: 'Hello world.'", "Copied to clipboard",
                                 "Paste keystroke not sent: the transcript stays on the clipboard"}));
    ASSERT_EQ(fakes.dialogs.notifications.size(), 1u);
    EXPECT_TRUE(fakes.dialogs.notices.empty()) << "a notification: the focus stays in the application";
    EXPECT_NE(fakes.dialogs.notifications[0].second.find("paste it yourself"), std::string::npos);
    EXPECT_TRUE(fakes.clipboard.readWaits.empty());
    EXPECT_TRUE(fakes.loop.sleeps().empty());
    EXPECT_EQ(fakes.sound.events, Strings{"play failed.wav"});

    fakes.paste.sent = true;
    deliverTranscript("Again.", -10.0f);
    EXPECT_EQ(fakes.dialogs.notifications.size(), 1u) << "a paste that works tells nothing";
    EXPECT_EQ(fakes.clipboard.items, (std::vector<ClipboardItem>{ClipboardItem{{{"text/plain", "Hello world."}}}}))
        << "what was on the clipboard before comes back: the earlier transcript";
}

TEST_F(Delivery, WithNoClipboardTheTranscriptIsShownToCopyAndNothingIsPasted) {
    struct Case {
        std::string text;
        float peakPower;
        Strings log;
        bool shown;
    };
    const std::string toCopy = "No clipboard on this desktop: the transcript is shown in a notification to copy";
    const std::vector<Case> cases = {
        {"Hello world.", -10.0f, {"Whisper response: 'Hello world.'", toCopy}, true},
        {"Thank you.", -10.0f, {"Whisper response: 'Thank you.'", toCopy}, true},
        {"", -10.0f, {"Whisper response: ''", "Blank audio, skipping paste"}, false},
        {"Thank you.",
         -30.0f,
         {"Whisper response: 'Thank you.'", "Likely hallucination on quiet audio (best avg -30.0 dB), skipping paste"},
         false},
    };
    fakes.clipboard.isAvailable = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " at " + std::to_string(c.peakPower));
        fakes.dialogs.notifications.clear();
        fakes.sound.playing.clear();
        fakes.sound.events.clear();

        deliverTranscript(c.text, c.peakPower);

        EXPECT_EQ(loggedSinceLastLook(), c.log);
        if (c.shown) {
            ASSERT_EQ(fakes.dialogs.notifications.size(), 1u);
            EXPECT_EQ(fakes.dialogs.notifications[0].second, c.text) << "exactly the words, to copy";
            EXPECT_NE(fakes.dialogs.notifications[0].first.find("No Clipboard"), std::string::npos);
        } else {
            EXPECT_TRUE(fakes.dialogs.notifications.empty());
        }
        EXPECT_TRUE(fakes.dialogs.notices.empty()) << "the focus stays in the application";
        EXPECT_EQ(fakes.sound.events, Strings{"play failed.wav"});
    }
    EXPECT_EQ(fakes.paste.pastes, 0) << "nothing to paste";
    EXPECT_TRUE(fakes.clipboard.history.empty());
    EXPECT_TRUE(fakes.clipboard.readLimits.empty()) << "nothing saved";
    EXPECT_TRUE(fakes.clipboard.readWaits.empty());
}

TEST_F(Delivery, SavingTheClipboardStopsReadingOnceTwoSecondsAreSpent) {
    ClipboardItem stalling;
    for (int i = 0; i < 50; ++i) {
        const std::string type = "text/x-" + std::to_string(i);
        stalling.representations.emplace_back(type, "slow");
        fakes.clipboard.readTime[type] = 0.5;
    }
    fakes.clipboard.items = {stalling};

    deliverTranscript("Hello world.", -10.0f);

    EXPECT_EQ(fakes.clipboard.readLimits, std::vector<double>{2.0});
    ASSERT_EQ(fakes.clipboard.items.size(), 1u);
    const auto& restored = fakes.clipboard.items[0].representations;
    EXPECT_EQ(restored, (std::vector(stalling.representations.begin(), stalling.representations.begin() + 4)))
        << "what was read in time comes back; the rest is dropped";
    EXPECT_EQ(logged().back(), "Clipboard restored");
}

TEST_F(Delivery, AnEmptyClipboardStaysEmpty) {
    deliverTranscript("Hello world.", -10.0f);
    EXPECT_TRUE(fakes.clipboard.items.empty()) << "the transcript does not stay behind";
    EXPECT_EQ(fakes.clipboard.history, (Strings{"clear", "text:Hello world.", "clear"}));
    EXPECT_EQ(logged(), (Strings{"Whisper response: 'Hello world.'", "Copied to clipboard", "Pasted via fake keystroke"}));
    EXPECT_EQ(fakes.paste.pastes, 1);
    EXPECT_EQ(fakes.sound.events, Strings{"play pasted.wav"});
}

}  // namespace
}  // namespace zelvo
