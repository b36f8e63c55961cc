// The repository's list of model files, asked for each time the window is shown.
#include "core/log.h"
#include "models/addresses.h"
#include "models/catalogue.h"
#include "models/model_list.h"
#include "platform/services.h"
#include "ui/settings/settings_controller.h"

namespace zelvo {

void SettingsController::fetchModelList() {
    platform::HttpRequest request;
    request.url = modelListURL;
    request.timeoutSeconds = 10;
    request.maxBodyBytes = kMaxModelListBytes;
    const std::weak_ptr<int> alive = alive_;
    // The completion runs on a worker: it only reads the answer and hands the list over.
    platform::http().dataTask(std::move(request), [this, alive](platform::HttpResult result) {
        if (result.error) {
            log("Model list unavailable, using defaults: " + *result.error);
            return;
        }
        auto fetched = result.body ? modelListFromJSON(*result.body) : std::nullopt;
        if (!fetched) {
            log("Model list unavailable, using defaults: invalid response");
            return;
        }
        if (fetched->empty()) return;
        platform::loop().async([this, alive, fetched = std::move(*fetched)] {
            if (alive.expired()) return;
            models = mergedWithInstalledModels(fetched);
            rebuildModelPopup();
            refresh();
        });
    });
}

}  // namespace zelvo
