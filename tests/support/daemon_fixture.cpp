#include "support/daemon_fixture.h"

#include "app/daemon.h"
#include "core/log.h"
#include "core/runtime_paths.h"
#include "core/sounds.h"
#include "dictation/delivery.h"
#include "dictation/recording.h"
#include "dictation/transcription.h"
#include "hotkey/key_tables.h"
#include "models/download_files.h"
#include "models/store.h"
#include "server/supervision.h"
#include "support/log_messages.h"

namespace zelvo::test {

DaemonFixture::DaemonFixture() {
    commandDir = dir.path();
    outputPath = url = dir.file("recording.wav");
    logPath = dir.file("helper.log");
    pidPath = dir.file("helper-pid");
    serverLogPath = dir.file("server.log");
    serverPidPath = dir.file("server-pid");
    modelDir = dir.file("models");
    modelDownloadDir = dir.file("downloads");
    EXPECT_EQ(openLog(logPath).error(), "");
    installHooks();
    fakes.bundle.bundlePath = dir.file("Zelvo.app");
    loadSounds();
    modifierMasks = modifierMaskTable();
    specialKeyNames = specialKeyNameTable();
    hallucinationPhrases = hallucinationPhraseTable();
    peakAvgPower = -160.0f;
}

DaemonFixture::~DaemonFixture() {
    meterTimer.reset();
    recorder.reset();
    serverProcess.reset();
    soundStart.reset();
    soundPasted.reset();
    soundFailed.reset();
    closeLog();
}

std::vector<std::string> DaemonFixture::logged() const { return logMessages(logPath); }

std::vector<std::string> DaemonFixture::loggedSinceLastLook() {
    auto all = logged();
    std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return fresh;
}

}  // namespace zelvo::test
