#pragma once
// Every platform service as a fake, installed for as long as the object lives.
#include "platform/fake/fake_downloads.h"
#include "platform/fake/fake_event_loop.h"
#include "platform/fake/fake_audio.h"
#include "platform/fake/fake_bundle.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_code_signing.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_file_replacement.h"
#include "platform/fake/fake_http.h"
#include "platform/fake/fake_keyboard.h"
#include "platform/fake/fake_preferences.h"
#include "platform/fake/fake_processes.h"
#include "platform/fake/fake_window.h"
#include "platform/fake/fake_unarchiver.h"

namespace zelvo::fake {

// All fakes together, installed as the platform for as long as this object lives.
struct FakePlatform {
    FakePlatform();
    ~FakePlatform();
    FakeEventLoop loop;
    FakePreferences preferences;
    FakeBundle bundle;
    FakeSoundSystem sound;
    FakeApplication application;
    FakeAudio audio;
    FakeAccessibility accessibility;
    FakeKeyboard keyboard;
    FakeHttpSession http;
    FakeProcesses processes;
    FakeClipboard clipboard;
    FakePasteKeystroke paste;
    FakeStatusBar statusBar;
    FakeDialogs dialogs;
    FakeLoginItems loginItems;
    FakeDownloadSession downloads;
    FakeWindows windows;
    FakeCodeSigning codeSigning;
    FakeUnarchiver unarchiver;
    FakeFileReplacement fileReplacement;
};

}  // namespace zelvo::fake
