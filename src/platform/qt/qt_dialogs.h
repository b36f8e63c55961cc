#pragma once
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/dialogs.h"

class QDBusConnection;
namespace zelvo::linux_platform {
class NotificationAnswers;
}
class QDialog;
class QMessageBox;
class QObject;

namespace zelvo::linux_platform {

class QtDialogs : public platform::Dialogs {
public:
    // Notifications go to the desktop's notification service on the bus (empty: the
    // session bus), with the icon given as theirs.
    explicit QtDialogs(std::string busAddress = {}, std::optional<std::string> iconPath = {});
    ~QtDialogs() override;
    void activateApplication() override;
    void showAboutPanel(const platform::AboutPanelModel& model) override;
    void showNotice(const std::string& title, const std::string& text) override;
    // Main thread. Through org.freedesktop.Notifications, never waiting for its answer;
    // where nothing answers there, or it answers with an error, the notice. A text longer
    // than notifications show is offered whole in the notice when the notification is
    // chosen; the notice at once where the service offers no choosing.
    void showNotification(const std::string& title, const std::string& text) override;
    std::size_t runModalAlert(const platform::AlertModel& alert) override;

private:
    void notify(const std::string& title, const std::string& text, bool bodyMarkup, bool offerWhole);
    QDBusConnection notificationBus() const;

    const std::string busAddress_;
    std::string busName_;  // of the connection to a bus given by address
    const std::optional<std::string> iconPath_;
    std::string iconDirectory_;  // the bundled symbols, beside the icon
    QDialog* about_ = nullptr;
    // The answers of the notification service are delivered to it: none after the end.
    std::unique_ptr<NotificationAnswers> answers_;
    bool listening_ = false;  // to the service's signals
    // The title and whole text of each notification that offers it, by its id.
    std::map<unsigned, std::pair<std::string, std::string>> wholeTexts_;
    // Choices whose notification's id had not come back yet: Qt hands the service's signal
    // and its answer to Notify over by different ways, so the signal can come first.
    std::deque<unsigned> chosenEarly_;
};

// The alert's sign drawn from a scalable icon at the window's pixel density, in place of
// the style's fixed-size bitmap, which a scaled screen shows blurred: the theme's
// dialog-warning or dialog-information where it has one, else the bundled warning sign or
// the application's icon.
void setAlertIcon(QMessageBox& box, bool warning, const std::string& iconDirectory);

// The credits as rich text: each run in its size, links as links.
std::string creditsHtml(const std::vector<platform::TextRun>& runs);

}  // namespace zelvo::linux_platform
