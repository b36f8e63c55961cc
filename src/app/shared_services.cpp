#include "app/desktop_platform.h"
#include "core/installation.h"
#include "platform/pulse/canberra_sound.h"
#include "platform/net/curl_download_session.h"
#include "platform/net/curl_session.h"
#include "platform/app_bundle/exchange_replacement.h"
#include "platform/posix/file_preferences.h"
#include "platform/app_bundle/libarchive_unarchiver.h"
#include "platform/app_bundle/linux_bundle.h"
#include "platform/posix/posix_processes.h"
#include "platform/pulse/pulse_audio.h"
#include "platform/qt/qt_application.h"
#include "platform/qt/qt_dialogs.h"
#include "platform/qt/qt_event_loop.h"
#include "platform/qt/qt_form_window.h"
#include "platform/qt/qt_status_item.h"
#include "platform/app_bundle/sodium_code_signing.h"
#include "platform/posix/xdg_autostart.h"

namespace zelvo {

platform::Services sharedServices() {
    static linux_platform::QtEventLoop loop;
    static linux_platform::FilePreferences preferences(linux_platform::FilePreferences::defaultPath());
    static linux_platform::LinuxBundle bundle;
    static linux_platform::CanberraSoundSystem sound;
    static linux_platform::QtApplication application;
    static linux_platform::PulseAudio audio;
    static linux_platform::QtDialogs dialogs({}, bundle.imageResource("AppIcon"));
    static linux_platform::CurlSession http;
    static linux_platform::CurlDownloadSession downloads(loop);
    static linux_platform::PosixProcesses processes;
    static linux_platform::QtStatusBar statusBar(bundle.resourcePath("icons"));
    static linux_platform::QtWindows windows(bundle.resourcePath("icons"));
    static linux_platform::XdgAutostart loginItems(linux_platform::XdgAutostart::defaultEntryPath(),
                                                   daemonCommand(bundle),
                                                   bundle.resourcePath("icons/AppIcon.svg"));
    static linux_platform::SodiumCodeSigning codeSigning(bundle.path());
    static linux_platform::LibarchiveUnarchiver unarchiver;
    static linux_platform::ExchangeReplacement fileReplacement;

    platform::Services services;
    services.loop = &loop;
    services.preferences = &preferences;
    services.bundle = &bundle;
    services.sound = &sound;
    services.application = &application;
    services.audio = &audio;
    services.http = &http;
    services.processes = &processes;
    services.statusBar = &statusBar;
    services.dialogs = &dialogs;
    services.loginItems = &loginItems;
    services.downloads = &downloads;
    services.windows = &windows;
    services.codeSigning = &codeSigning;
    services.unarchiver = &unarchiver;
    services.fileReplacement = &fileReplacement;
    return services;
}

}  // namespace zelvo
