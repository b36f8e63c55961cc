// The "Model:" row: the pop-up of the catalogue, the hint under it, and the choice.
#include "core/log.h"
#include "models/activation.h"
#include "models/catalogue.h"
#include "models/store.h"
#include "ui/settings/settings_controller.h"

namespace zelvo {

using platform::PopUpItem;

void SettingsController::rebuildModelPopup() {
    std::vector<PopUpItem> items;
    for (const auto& entry : models) {
        std::string suffix = "  " + formatBytes(entry.size);
        if (isModelInstalled(entry.name)) suffix += " \u00B7 downloaded";
        items.push_back({entry.name, {{entry.name, false}, {suffix, true}}, entry.name});
    }

    // A running download is shown as the choice even while another model is still active.
    const std::optional<std::string> selected = downloadingModel ? downloadingModel : activeModel();
    // The placeholder carries no model name, which is how modelChanged and the hint tell it from a
    // real entry.
    if (!selected) items.insert(items.begin(), PopUpItem{"Choose a model\u2026", {}, std::nullopt});

    modelPopup.items = std::move(items);
    // Index 0 is the placeholder when nothing is selected; -1 means that there are no rows at all.
    modelPopup.selectedIndex = modelPopup.items.empty() ? -1 : 0;
    if (selected)
        for (std::size_t i = 0; i < modelPopup.items.size(); ++i)
            if (modelPopup.items[i].representedObject == *selected) {
                modelPopup.selectedIndex = static_cast<int>(i);
                break;
            }

    updateModelHint();
}

void SettingsController::updateModelHint() {
    std::optional<std::string> current = activeModel();
    // Only whether there is a current model matters here; the description is that of the row
    // chosen in the pop-up.
    if (!current) current = downloadingModel;
    const int index = modelPopup.selectedIndex;
    const bool chosen = index >= 0 && index < static_cast<int>(modelPopup.items.size()) &&
                        modelPopup.items[static_cast<std::size_t>(index)].representedObject;
    if (current && chosen)
        modelHint.title = modelDescription(*modelPopup.items[static_cast<std::size_t>(index)].representedObject);
    else
        modelHint.title = "Choose a model to download. " + recommendedModel + " is a good start.";
    publish();
}

void SettingsController::modelChanged() {
    const int index = modelPopup.selectedIndex;
    if (index < 0 || index >= static_cast<int>(modelPopup.items.size())) return;
    // Copied, because cancelDownload rebuilds the items this name is read from.
    const std::optional<std::string> name = modelPopup.items[static_cast<std::size_t>(index)].representedObject;
    if (!name) return;

    updateModelHint();

    const std::optional<std::string> current = downloadingModel ? downloadingModel : activeModel();
    // Choosing the current model again changes nothing. With A active and B downloading, B returns
    // here and the download goes on, while A cancels it and, if installed, is activated again.
    if (current && *current == *name) return;

    // Must come before a new start, which overwrites downloadingModel and downloadTask.
    if (downloadingModel) cancelDownload();

    if (isModelInstalled(*name)) {
        activateModel(*name);
        rebuildModelPopup();
    } else {
        startDownload(*name);
    }
    refresh();
}

}  // namespace zelvo
