#include "platform/fake/fake_platform.h"

namespace zelvo::fake {

FakePlatform::FakePlatform() {
    platform::install({&loop, &preferences, &bundle, &sound, &application, &audio, &accessibility, &keyboard, &http,
                       &processes, &clipboard, &paste, &statusBar, &dialogs, &loginItems, &downloads, &windows,
                       &codeSigning, &unarchiver, &fileReplacement});
}

FakePlatform::~FakePlatform() { platform::install({}); }

}  // namespace zelvo::fake
