/*
 * Sets up the daemon's parts on files in a temporary directory with the fakes hooked in, and lets
 * tests read back what was logged. The log opens before the hooks and the init calls, and closes
 * after the held objects are released.
 */
#include "support/daemon_fixture.h"

#include "app/daemon.h"
#include "core/log.h"
#include "core/runtime_paths.h"
#include "core/sounds.h"
#include "dictation/recording.h"
#include "hotkey/push_to_talk.h"
#include "models/store.h"
#include "server/supervision.h"
#include "support/log_messages.h"

namespace zelvo::test {

DaemonFixture::DaemonFixture() {
    const RuntimePaths paths = runtimePathsIn(dir.path(), dir.file("models"), dir.file("downloads"));
    initRuntimeFiles(paths);
    EXPECT_EQ(openLog(logPath).error(), "");
    installHooks();
    fakes.bundle.bundlePath = dir.file("Zelvo.app");
    loadSounds();
    initModels(paths);
    initRecording(paths);
    initServer(paths);
    initHotkey();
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
    // With seen_ at 3 and five messages, the last two are fresh; min gives an empty list when the
    // log has become shorter.
    std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return fresh;
}

}  // namespace zelvo::test
