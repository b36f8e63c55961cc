#include <QApplication>
#include <cstdio>

#include "app/daemon.h"
#include "platform/linux/canberra_sound.h"
#include "platform/linux/curl_download_session.h"
#include "platform/linux/curl_session.h"
#include "platform/linux/exchange_replacement.h"
#include "platform/linux/file_preferences.h"
#include "platform/linux/libarchive_unarchiver.h"
#include "platform/linux/linux_bundle.h"
#include "platform/linux/qt_application.h"
#include "platform/linux/x11_accessibility.h"
#include "platform/linux/x11_display_check.h"
#include "platform/linux/x11_injected_keys.h"
#include "platform/linux/posix_processes.h"
#include "platform/linux/qt_dialogs.h"
#include "platform/linux/qt_form_window.h"
#include "platform/linux/qt_status_item.h"
#include "platform/linux/sodium_code_signing.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_keyboard.h"
#include "platform/linux/x11_paste_keystroke.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/linux/pulse_audio.h"
#include "platform/linux/qt_event_loop.h"
#include "platform/services.h"

using namespace zelvo;

int main(int, char**) {
    // Before any thread exists, so that every thread inherits the blocked signals.
    linux_platform::blockDaemonSignals();
    if (auto reachable = linux_platform::displayReachable(); !reachable) {
        std::fprintf(stderr, "zelvo: %s\n", reachable.error().c_str());
        return 1;
    }
    linux_platform::silenceQtMessages();

    // The command line is not read; Qt is given only what the daemon needs: X11.
    static int qtArgc = 3;
    static char arg0[] = "zelvo", arg1[] = "-platform", arg2[] = "xcb";
    static char* qtArgv[] = {arg0, arg1, arg2, nullptr};
    QApplication qtApp(qtArgc, qtArgv);
    linux_platform::quietLostDisplayConnections();
    QApplication::setQuitOnLastWindowClosed(false);

    static linux_platform::QtEventLoop loop;
    static linux_platform::FilePreferences preferences(linux_platform::FilePreferences::defaultPath());
    static linux_platform::LinuxBundle bundle;
    static linux_platform::CanberraSoundSystem sound;
    static linux_platform::QtApplication application;
    static linux_platform::PulseAudio audio;
    static linux_platform::QtDialogs dialogs;
    static linux_platform::X11Accessibility accessibility(dialogs);
    static linux_platform::X11InjectedKeys injectedKeys;
    static linux_platform::X11Keyboard keyboard({}, &injectedKeys);
    static linux_platform::CurlSession http;
    static linux_platform::CurlDownloadSession downloads(loop);
    static linux_platform::PosixProcesses processes;
    static linux_platform::X11Clipboard clipboard;
    static linux_platform::X11PasteKeystroke pasteKeystroke({}, &injectedKeys);
    static linux_platform::QtStatusBar statusBar(bundle.resourcePath("icons"));
    static linux_platform::QtWindows windows(bundle.resourcePath("icons"));
    static linux_platform::XdgAutostart loginItems(linux_platform::XdgAutostart::defaultEntryPath(),
                                                   bundle.path() + "/bin/zelvo",
                                                   bundle.resourcePath("icons/AppIcon.svg"));
    static linux_platform::SodiumCodeSigning codeSigning(bundle.path());
    static linux_platform::LibarchiveUnarchiver unarchiver;
    static linux_platform::ExchangeReplacement fileReplacement;
    platform::install({&loop, &preferences, &bundle, &sound, &application, &audio, &accessibility, &keyboard, &http,
                       &processes, &clipboard, &pasteKeystroke, &statusBar, &dialogs, &loginItems, &downloads,
                       &windows, &codeSigning, &unarchiver, &fileReplacement});

    return runDaemon();
}
