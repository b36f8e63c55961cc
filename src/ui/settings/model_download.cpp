// The download row: a model's download from the repository into the model directory,
// its progress, and its end.
#include <filesystem>

#include "core/download_failure.h"
#include "core/log.h"
#include "models/activation.h"
#include "models/addresses.h"
#include "models/catalogue.h"
#include "models/download_files.h"
#include "models/download_install.h"
#include "models/model_list.h"
#include "models/store.h"
#include "platform/services.h"
#include "ui/settings/settings_controller.h"

namespace zelvo {

namespace {

// A null current task matches nothing, so calls that arrive after a download was cancelled, failed
// or finished are dropped. Tasks are compared by address, so a second download of the same model
// is not confused with the first.
bool sameTask(const std::shared_ptr<platform::DownloadTask>& current, const platform::DownloadTask& task) {
    return current && current.get() == &task;
}

}  // namespace

// Setting downloadingModel claims the download row; downloadDidFinish, downloadFailed and
// cancelDownload clear it again. The transfer starts at once when models has a usable entry for
// the name, otherwise only after a fresh listing has arrived.
void SettingsController::startDownload(const std::string& name) {
    std::error_code ignored;
    // With an error_code a failure to create the directory is not thrown, and the download goes on
    // regardless.
    std::filesystem::create_directories(modelDir, ignored);
    std::filesystem::create_directories(modelDownloadDir, ignored);

    downloadingModel = name;
    downloadProgress.value = 0;
    downloadLabel.title = "Downloading " + name + "\u2026";
    log("Downloading model " + name);

    // Every name offered comes through the same check; this keeps a bad one from
    // naming a partial file outside the download directory all the same.
    if (auto destination = modelPath(name); !destination) {
        downloadFailed(destination.error());
        return;
    }

    // The listing's callback keeps this number. Say attempt 1 is cancelled and the same model is
    // chosen again as attempt 2: the names agree, but the first listing still carries 1 and is
    // dropped.
    const auto attempt = ++downloadAttempt_;
    if (auto listed = listedForDownload(models, name)) {
        startTransfer(*listed);
    } else {
        // Nothing to check the file against yet: the listing first, as the window asks for it.
        requestModelList([this, attempt, name](const std::optional<std::vector<CatalogueEntry>>& fetched) {
            if (attempt != downloadAttempt_ || downloadingModel != name || downloadTask) return;
            if (fetched && !fetched->empty()) applyModelList(*fetched);
            // The entry is looked up in the answer itself, not in the merged models. A fetch that
            // brought nothing is looked up as an empty list, so one check serves both cases.
            auto checked = listedForDownload(fetched.value_or(std::vector<CatalogueEntry>{}), name);
            if (!checked) {
                downloadFailed(checked.error());
                return;
            }
            startTransfer(*checked);
        });
    }
    refresh();
}

void SettingsController::startTransfer(const CatalogueEntry& listed) {
    // Kept beyond this call because downloadDidFinish hands it to installDownloadedModel once the
    // file is there.
    downloadSha256_ = listed.sha256;
    platform::DownloadRequest request;
    request.url = modelFileURL(modelBaseURL, listed.name);
    request.partialFile = partialDownloadPath(listed.name);
    request.sha256 = true;
    request.size = listed.size;

    // The delegate holds a weak pointer because a shared one would keep alive_ from expiring, and
    // its calls would then reach a destroyed controller.
    const std::weak_ptr<int> alive = alive_;
    platform::DownloadDelegate delegate;
    delegate.progress = [this, alive](platform::DownloadTask& task, std::int64_t written, std::int64_t expected) {
        if (!alive.expired()) downloadDidWriteData(task, written, expected);
    };
    delegate.finish = [this, alive](platform::DownloadTask& task, const platform::DownloadResponse& response) {
        if (!alive.expired()) downloadDidFinish(task, response);
    };
    delegate.completion = [this, alive](platform::DownloadTask& task,
                                        const std::optional<platform::DownloadError>& error) {
        if (!alive.expired()) downloadDidComplete(task, error);
    };
    // The task is stored before it starts, since sameTask ignores calls from a task that is not
    // yet in downloadTask.
    downloadTask = platform::downloads().downloadTask(std::move(request), std::move(delegate));
    downloadTask->start();
}

void SettingsController::downloadDidWriteData(platform::DownloadTask& task, std::int64_t totalBytesWritten,
                                              std::int64_t totalBytesExpectedToWrite) {
    if (!sameTask(downloadTask, task) || !downloadingModel) return;
    // The row names the model: the pop-up may still show another one until the download ends.
    std::string counted = formatBytes(totalBytesWritten);
    // With 50 of 200 bytes written the bar stands at 0.25. When the total is unknown the division
    // is skipped, the bar keeps its value and the label gives only the bytes written.
    if (totalBytesExpectedToWrite >= 1) {
        downloadProgress.value =
            static_cast<double>(totalBytesWritten) / static_cast<double>(totalBytesExpectedToWrite);
        counted += " of " + formatBytes(totalBytesExpectedToWrite);
    }
    downloadLabel.title = "Downloading " + *downloadingModel + " \u2014 " + counted;
    // Progress changes only the controls, so the form is handed over without refresh, which would
    // read the settings again and resize the window.
    publish();
}

void SettingsController::downloadDidFinish(platform::DownloadTask& task, const platform::DownloadResponse& response) {
    if (!sameTask(downloadTask, task) || !downloadingModel) return;
    // A copy, because downloadingModel is reset below while the name is still needed to activate
    // the model.
    const std::string name = *downloadingModel;

    if (auto installed = installDownloadedModel(name, response, downloadSha256_); !installed) {
        downloadFailed(installed.error());
        return;
    }

    log("Model " + name + " downloaded");
    downloadingModel.reset();
    downloadTask.reset();
    activateModel(name);
    rebuildModelPopup();
    refresh();
}

void SettingsController::downloadDidComplete(platform::DownloadTask& task,
                                             const std::optional<platform::DownloadError>& error) {
    // A completion without an error needs no work here: downloadDidFinish deals with the received
    // file.
    if (!error) return;
    if (!sameTask(downloadTask, task)) return;
    static const DownloadSource repository{"the model repository",
                                           "Choose the model again to continue where it stopped."};
    const auto failure = describeDownloadFailure(*error, repository);
    downloadFailed(failure.text, failure.logged);
}

void SettingsController::cancelDownload() {
    if (!downloadingModel) return;
    const std::string name = *downloadingModel;
    if (downloadTask) downloadTask->cancel();
    // With the task forgotten, a later completion that reports an error no longer matches, so
    // cancelling brings up no failure sheet.
    downloadTask.reset();
    downloadingModel.reset();
    log("Download of model " + name + " cancelled");
    rebuildModelPopup();
    refresh();
}

// Ends the download for every failure, before or during the transfer. The state is cleared before
// refresh, which hides the row by it; the sheet appears only over a visible window, while the log
// line is written in any case.
void SettingsController::downloadFailed(const std::string& message, const std::string& logged) {
    log("ERROR: model download failed: " + (logged.empty() ? message : logged));
    downloadingModel.reset();
    downloadTask.reset();
    rebuildModelPopup();
    refresh();
    if (window && window->isVisible()) window->showSheet("Download Failed", message);
}

}  // namespace zelvo
