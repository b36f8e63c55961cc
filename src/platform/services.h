#pragma once

#include "platform/application.h"
#include "platform/audio.h"
#include "platform/bundle.h"
#include "platform/clipboard.h"
#include "platform/code_signing.h"
#include "platform/dialogs.h"
#include "platform/download.h"
#include "platform/event_loop.h"
#include "platform/file_replacement.h"
#include "platform/http.h"
#include "platform/keyboard.h"
#include "platform/login_items.h"
#include "platform/preferences.h"
#include "platform/process.h"
#include "platform/sound.h"
#include "platform/status_item.h"
#include "platform/unarchive.h"
#include "platform/accessibility.h"
#include "platform/window.h"

namespace zelvo::platform {

// The one set of platform objects the logic reaches. The real program installs the
// Linux ones; tests install fakes.
struct Services {
    EventLoop* loop = nullptr;
    PreferencesStore* preferences = nullptr;
    Bundle* bundle = nullptr;
    SoundSystem* sound = nullptr;
    Application* application = nullptr;
    Audio* audio = nullptr;
    Accessibility* accessibility = nullptr;
    Keyboard* keyboard = nullptr;
    HttpSession* http = nullptr;
    Processes* processes = nullptr;
    Clipboard* clipboard = nullptr;
    PasteKeystroke* pasteKeystroke = nullptr;
    StatusBar* statusBar = nullptr;
    Dialogs* dialogs = nullptr;
    LoginItems* loginItems = nullptr;
    DownloadSession* downloads = nullptr;
    Windows* windows = nullptr;
    CodeSigning* codeSigning = nullptr;
    Unarchiver* unarchiver = nullptr;
    FileReplacement* fileReplacement = nullptr;
};

void install(const Services& services);
const Services& services();

inline EventLoop& loop() { return *services().loop; }
inline PreferencesStore& preferences() { return *services().preferences; }
inline Bundle& bundle() { return *services().bundle; }
inline SoundSystem& soundSystem() { return *services().sound; }
inline Application& application() { return *services().application; }
inline Audio& audio() { return *services().audio; }
inline Accessibility& accessibility() { return *services().accessibility; }
inline Keyboard& keyboard() { return *services().keyboard; }
inline HttpSession& http() { return *services().http; }
inline Processes& processes() { return *services().processes; }
inline Clipboard& clipboard() { return *services().clipboard; }
inline PasteKeystroke& pasteKeystroke() { return *services().pasteKeystroke; }
inline StatusBar& statusBar() { return *services().statusBar; }
inline Dialogs& dialogs() { return *services().dialogs; }
inline LoginItems& loginItems() { return *services().loginItems; }
inline DownloadSession& downloads() { return *services().downloads; }
inline Windows& windows() { return *services().windows; }
inline CodeSigning& codeSigning() { return *services().codeSigning; }
inline Unarchiver& unarchiver() { return *services().unarchiver; }
inline FileReplacement& fileReplacement() { return *services().fileReplacement; }

}  // namespace zelvo::platform
