#include "app/daemon.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/running_daemon.h"
#include "core/files.h"
#include "core/log.h"
#include "core/preferences.h"
#include "core/runtime_paths.h"
#include "core/sounds.h"
#include "dictation/recording.h"
#include "dictation/transcription.h"
#include "hotkey/key_tables.h"
#include "hotkey/push_to_talk.h"
#include "hotkey/tap_thread.h"
#include "models/activation.h"
#include "models/addresses.h"
#include "models/download_files.h"
#include "models/store.h"
#include "platform/event_loop.h"
#include "platform/services.h"
#include "server/supervision.h"
#include "system/legacy_cleanup.h"
#include "system/login_item.h"
#include "ui/menu/menu_handler.h"
#include "ui/settings/settings_controller.h"
#include "update/deployment.h"
#include "update/update_install.h"

namespace zelvo {
namespace {

std::unique_ptr<platform::SignalSource> sigusr1;
std::unique_ptr<platform::SignalSource> sigusr2;
std::unique_ptr<platform::SignalSource> sigtoggle;
std::unique_ptr<platform::SignalSource> sigsettings;
std::unique_ptr<platform::SignalSource> sigterm;
std::unique_ptr<platform::SignalSource> sigint;
std::unique_ptr<platform::SignalSource> sighup;
std::unique_ptr<platform::Timer> updateCheckTimer;

void handleSigusr1() {
    log("Received SIGUSR1 \u2192 start recording");
    beginRecording();
}

void handleSigusr2() {
    log("Received SIGUSR2 \u2192 stop + transcribe");
    stopRecordingAndTranscribe();
}

// For a desktop whose shortcuts fire on press only: one key both starts and stops.
void handleToggle() {
    if (recorder) {
        log("Received SIGRTMIN \u2192 toggle: stop + transcribe");
        stopRecordingAndTranscribe();
    } else {
        log("Received SIGRTMIN \u2192 toggle: start recording");
        beginRecording();
    }
}

// Zelvo started again while it runs (its desktop entry, the login item): where there is
// no tray, that is how the Settings window is reached.
void handleShowSettings() {
    log("Zelvo started again: showing Settings");
    settingsController->show();
}

void handleSighup() {
    log("Received SIGHUP \u2192 reloading model");
    stopWhisperServer();
    startWhisperServer();
    settingsController->rebuildModelPopup();
}

std::unique_ptr<platform::SignalSource> wireSignal(int signo, platform::Task handler) {
    auto source = platform::loop().makeSignalSource(signo);
    source->ignoreDefaultAction();
    source->setHandler(std::move(handler));
    source->resume();
    return source;
}

}  // namespace

void installHooks() {
    onEventTapActive = [] {
        if (menuHandler) menuHandler->rebuildMenu();
        if (settingsController) settingsController->refresh();
    };
    // The desktop's answer to Zelvo's asking to type comes on a thread of the platform's.
    platform::accessibility().setChangeHandler([] {
        platform::loop().async([] {
            if (menuHandler) menuHandler->rebuildMenu();
            if (settingsController) settingsController->refresh();
        });
    });
    onDictationActivity = [](DictationActivity activity) {
        if (menuHandler) menuHandler->showActivity(activity);
    };
    onQuit = [] { shutdown(); };
    onOpenSettings = [] {
        if (settingsController) settingsController->show();
    };
    onLanguageSelected = [] {
        if (settingsController) settingsController->refresh();
    };
    onMenuSettingChanged = [] {
        if (menuHandler) menuHandler->rebuildMenu();
    };
    onRelaunchShutdown = [] { shutdown(); };
    onModelSwitched = restartWhisperServer;
    onEventTapLost = [] {
        platform::loop().async([] {
            log("Event tap lost its display connection");
            shutdown();
        });
    };
}

Outcome startDaemon() {
    const RuntimePaths paths = daemonRuntimePaths();
    initRuntimeFiles(paths);

    if (auto prepared = prepareRuntimeDirectory(commandDir); !prepared) return prepared;
    // The start line first, before anything another thread logs.
    if (auto opened = openLog(logPath, "=== Zelvo daemon starting (PID:" + std::to_string(::getpid()) + ") ===");
        !opened)
        return opened;

    const auto missingSounds = loadSounds();

    loadDeploymentAddresses();
    // What an install left when the daemon ended during it: no other daemon runs now.
    removeLeftoverUpdateFolders(platform::bundle().path());

    initModels(paths);
    removeIncompleteModelCopies();
    loadModelAddresses();

    for (const auto& path : missingSounds) log("ERROR: could not load sound " + path);

    // Nothing waits for the answer.
    platform::audio().requestMicrophoneAccess(
        [](bool granted) { log(std::string("Microphone access ") + (granted ? "granted" : "denied")); });

    // A PID file that cannot be written is no reason not to run.
    writeFileAtomically(pidPath, std::to_string(::getpid()));

    initRecording(paths);
    initServer(paths);
    // Before the tap thread exists.
    initHotkey();

    sigusr1 = wireSignal(SIGUSR1, handleSigusr1);
    sigusr2 = wireSignal(SIGUSR2, handleSigusr2);
    sigtoggle = wireSignal(SIGRTMIN, handleToggle);
    sigsettings = wireSignal(showSettingsSignal(), handleShowSettings);
    sigterm = wireSignal(SIGTERM, [] { shutdown(); });
    // Control-C in the terminal that started it: the same clean end as SIGTERM.
    sigint = wireSignal(SIGINT, [] { shutdown(); });
    sighup = wireSignal(SIGHUP, handleSighup);
    // Qt calls exit() when its display connection breaks.
    platform::application().setExitHandler([](int status) {
        log("Exit requested (status " + std::to_string(status) + ")");
        shutdown();
    });

    removeLegacyInstall();
    stopStaleWhisperServer();
    startWhisperServer();

    log("Daemon ready \u2014 hotkey: " + hotkeyName(selectedHotkey(), selectedHotkeyModifiers()) +
        ", also accepting SIGUSR1 (start) / SIGUSR2 (stop+transcribe)");

    if (auto icon = platform::bundle().imageResource("AppIcon")) platform::application().setApplicationIcon(*icon);

    installHooks();
    menuHandler = std::make_unique<MenuHandler>();
    settingsController = std::make_unique<SettingsController>();

    // Lets the platform ask for keyboard access when a hotkey is configured.
    if (selectedHotkey() != hotkeyNone) platform::accessibility().isTrusted(true);

    startEventTapThread();

    // First run only, whatever the registration's outcome.
    auto& store = platform::preferences();
    if (!store.boolean(kLoginItemConfiguredKey)) {
        setOpenAtLogin(true);
        store.setBoolean(kLoginItemConfiguredKey, true);
    }

    if (!activeModel()) platform::loop().async([] { settingsController->show(); });

    // Once after 5 s, then daily from start-up.
    platform::loop().asyncAfter(5.0, [] { menuHandler->checkForUpdate(false); });
    updateCheckTimer =
        platform::loop().scheduleRepeating(86400.0, 86400.0, [] { menuHandler->checkForUpdate(false); });
    return {};
}

int runDaemon() {
    if (auto started = startDaemon(); !started) {
        std::fprintf(stderr, "zelvo: %s\n", started.error().c_str());
        return 1;
    }
    platform::loop().run();
    // Qt's loop returns when the desktop session ends.
    log("Event loop ended");
    shutdown();
}

void shutdown() {
    if (recorder) recorder->stop();
    stopWhisperServer();
    // The last line: the tap thread and the server's readers may still be logging.
    closeLog("Daemon shutting down");
    ::unlink(pidPath.c_str());
    platform::application().exitProcess(0);
    std::abort();  // exitProcess never returns
}

}  // namespace zelvo
