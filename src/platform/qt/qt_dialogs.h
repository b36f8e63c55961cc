#pragma once
#include "platform/dialogs.h"

class QDialog;

namespace zelvo::linux_platform {

class QtDialogs : public platform::Dialogs {
public:
    void activateApplication() override;
    void showAboutPanel(const platform::AboutPanelModel& model) override;
    void showNotice(const std::string& title, const std::string& text) override;
    std::size_t runModalAlert(const platform::AlertModel& alert) override;

private:
    QDialog* about_ = nullptr;
};

// The credits as rich text: each run in its size, links as links.
std::string creditsHtml(const std::vector<platform::TextRun>& runs);

}  // namespace zelvo::linux_platform
