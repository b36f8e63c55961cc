#include "core/runtime_paths.h"
#include "dictation/recording.h"

#include "support/daemon_fixture.h"

namespace zelvo {
namespace {

using Strings = std::vector<std::string>;

class Recording : public test::DaemonFixture {};

TEST_F(Recording, StartsWithTheCueThenSamplesTheBestAverageEveryTenthOfASecond) {
    beginRecording();
    ASSERT_TRUE(recorder);
    auto rec = fakes.audio.last();
    EXPECT_EQ(rec->path, outputPath);
    EXPECT_TRUE(rec->metering);
    EXPECT_TRUE(rec->recording);
    EXPECT_EQ(fakes.sound.events, Strings{"play start.wav"});
    EXPECT_EQ(logged(), Strings{"Recording started"});

    // Readings at 0, 0.1, 0.2 ... s: only a strictly greater one replaces the best.
    const float readings[] = {-60.f, -42.5f, -55.f, -42.5f, -30.25f, -80.f};
    fakes.loop.runPending();
    for (float power : readings) {
        rec->power = power;
        fakes.loop.advance(0.1);
    }
    EXPECT_EQ(peakAvgPower, -30.25f);
    EXPECT_GE(rec->meterUpdates, 6);

    beginRecording();
    EXPECT_EQ(logged().back(), "Already recording, ignoring start");
    EXPECT_EQ(fakes.sound.events, Strings{"play start.wav"}) << "no second cue";
    EXPECT_EQ(peakAvgPower, -30.25f) << "the running recording is untouched";
}

TEST_F(Recording, FailedCreationLeavesTheDaemonIdle) {
    fakes.audio.createError = "could not create /tmp/zelvo/recording.wav: Permission denied";
    startRecording();
    EXPECT_FALSE(recorder);
    EXPECT_EQ(logged(), Strings{"ERROR: could not create /tmp/zelvo/recording.wav: Permission denied"});
}

TEST_F(Recording, FailedStartKeepsTheRecorderWithoutAMeter) {
    fakes.audio.recordSucceeds = false;
    peakAvgPower = -20.0f;
    startRecording();
    EXPECT_TRUE(recorder);
    EXPECT_FALSE(meterTimer);
    EXPECT_EQ(peakAvgPower, -160.0f);
    EXPECT_EQ(logged(), Strings{"ERROR: record() returned false"});
}

TEST_F(Recording, CancelStopsSilentlyAndANewStartResetsThePeak) {
    cancelRecording();
    EXPECT_TRUE(logged().empty()) << "nothing to cancel, nothing logged";

    startRecording();
    fakes.audio.last()->power = -12.0f;
    fakes.loop.advance(0.0);
    EXPECT_EQ(peakAvgPower, -12.0f);
    cancelRecording();
    EXPECT_FALSE(recorder);
    EXPECT_FALSE(meterTimer);
    EXPECT_EQ(fakes.audio.last()->stops, 1);
    EXPECT_EQ(logged().back(), "Recording cancelled (hotkey used in a key combination)");
    EXPECT_EQ(peakAvgPower, -12.0f) << "kept until the next start";
    EXPECT_TRUE(fakes.loop.pendingDeadlines().empty()) << "the meter timer is gone";

    startRecording();
    EXPECT_EQ(peakAvgPower, -160.0f);
    EXPECT_TRUE(fakes.sound.events.empty()) << "neither cancel nor a bare start plays a cue";
}

}  // namespace
}  // namespace zelvo
