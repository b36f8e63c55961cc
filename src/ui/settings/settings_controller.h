#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hotkey/push_to_talk.h"
#include "models/catalogue.h"
#include "platform/download.h"
#include "platform/event_loop.h"
#include "platform/window.h"

namespace zelvo {

// The Settings window's controller. It keeps the model of the form, which the platform
// shows; the window is built on its first showing and then only hidden and shown.
class SettingsController {
public:
    SettingsController();
    virtual ~SettingsController() = default;

    std::unique_ptr<platform::FormWindow> window;
    bool isRecordingHotkey = false;
    platform::FormControl modelPopup;
    platform::FormControl modelHint;
    platform::FormControl downloadProgress;
    platform::FormControl downloadLabel;
    std::optional<std::size_t> downloadRow;
    std::vector<CatalogueEntry> models;
    std::optional<std::string> downloadingModel;
    // The one running download; the calls of any other task are ignored. Its session is
    // the platform's download session.
    std::shared_ptr<platform::DownloadTask> downloadTask;
    platform::FormControl hotkeyButton;
    platform::FormControl clearHotkeyButton;
    platform::FormControl hotkeyHint;
    platform::FormControl languagePopup;
    platform::FormControl showLanguageCheckbox;
    platform::FormControl loginCheckbox;
    std::optional<std::size_t> accessibilityRow;
    // Shown while the desktop refuses to let Zelvo type.
    std::optional<std::size_t> typingRow;

    virtual void show();
    virtual platform::FormControl label(const std::string& text);
    virtual platform::FormControl hint(const std::string& text);
    virtual void buildWindow();
    virtual void refresh();

    virtual void stopRecordingHotkey();
    virtual void hotkeyButtonClicked();
    virtual void clearHotkey();
    virtual void grantAccessibility();
    virtual void askToTypeAgain();
    virtual void languageChanged();
    virtual void showLanguageChanged();
    virtual void loginChanged();

    virtual void fetchModelList();

    virtual void rebuildModelPopup();
    virtual void updateModelHint();
    virtual void modelChanged();

    virtual void startDownload(const std::string& name);
    virtual void cancelDownload();
    // The log line carries logged in place of the message, when given.
    virtual void downloadFailed(const std::string& message, const std::string& logged = "");
    // The download session's calls for a task, on the main queue.
    virtual void downloadDidWriteData(platform::DownloadTask& task, std::int64_t totalBytesWritten,
                                      std::int64_t totalBytesExpectedToWrite);
    virtual void downloadDidFinish(platform::DownloadTask& task, const platform::DownloadResponse& response);
    virtual void downloadDidComplete(platform::DownloadTask& task, const std::optional<platform::DownloadError>& error);

    virtual void windowWillClose();

    // Sends a control's action to its method, once the control holds the user's change.
    void perform(const platform::FormEvent& event);

    // The rows of the form as built, with the controls as they are now.
    platform::FormModel form() const;

protected:
    // What a hotkey recording delivers, on the main thread.
    void hotkeyCaptured(CapturedHotkey captured);
    // Hands the form to the window as it is now.
    void publish();

private:
    platform::FormControl* namedControl(const std::string& name);
    platform::FormModel layout_;
    // The repository's listing, handed to then on the main queue while the controller
    // exists; none when it could not be had (the reason is logged).
    void requestModelList(std::function<void(std::optional<std::vector<CatalogueEntry>>)> then);
    void applyModelList(const std::vector<CatalogueEntry>& listing);
    // The transfer of the model being downloaded, checked against its listed entry.
    void startTransfer(const CatalogueEntry& listed);
    // The digest the repository lists for the model being downloaded.
    std::string downloadSha256_;
    // Counts the downloads started, so that a listing asked for one is not taken for a later one.
    std::uint64_t downloadAttempt_ = 0;
    // Work handed to the main queue by a fetch or a download finds out from this whether
    // the controller still exists.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

extern std::unique_ptr<SettingsController> settingsController;
// Runs after a control changed a setting the status menu shows; installed by start-up.
extern platform::Task onMenuSettingChanged;

}  // namespace zelvo
