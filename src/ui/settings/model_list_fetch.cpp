// The repository's list of model files, asked for each time the window is shown.
#include "core/log.h"
#include "models/addresses.h"
#include "models/catalogue.h"
#include "models/model_list.h"
#include "platform/services.h"
#include "ui/settings/settings_controller.h"

namespace zelvo {

void SettingsController::fetchModelList() {
    requestModelList([this](const std::optional<std::vector<CatalogueEntry>>& fetched) {
        if (fetched && !fetched->empty()) applyModelList(*fetched);
    });
}

void SettingsController::requestModelList(std::function<void(std::optional<std::vector<CatalogueEntry>>)> then) {
    platform::HttpRequest request;
    request.url = modelListURL;
    request.timeoutSeconds = 10;
    request.maxBodyBytes = kMaxModelListBytes;
    const std::weak_ptr<int> alive = alive_;
    // The completion runs on a worker: it only reads the answer and hands the list over.
    platform::http().dataTask(std::move(request), [alive, then = std::move(then)](platform::HttpResult result) {
        std::optional<std::vector<CatalogueEntry>> fetched;
        if (result.error) {
            log("Model list unavailable, using defaults: " + *result.error);
        } else {
            fetched = result.body ? modelListFromJSON(*result.body) : std::nullopt;
            if (!fetched) log("Model list unavailable, using defaults: invalid response");
        }
        platform::loop().async([alive, then, fetched = std::move(fetched)] {
            if (!alive.expired()) then(fetched);
        });
    });
}

void SettingsController::applyModelList(const std::vector<CatalogueEntry>& listing) {
    models = mergedWithInstalledModels(listing);
    rebuildModelPopup();
    refresh();
}

}  // namespace zelvo
