#include "platform/qt/qt_dialogs.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDialog>
#include <QDialogButtonBox>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>

#include "platform/app_id.h"
#include "platform/qt/qt_event_loop.h"
#include "platform/qt/qt_notification_answers.h"
#include "platform/qt/qt_status_item.h"

namespace zelvo::linux_platform {

namespace {

const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
// A service that takes longer than this to answer is as good as none.
constexpr int kNotifyTimeoutMs = 5000;

// Long enough to read the text, within bounds: a transcript may be long.
int expiryMs(const QString& text) {
    constexpr int kShortest = 8000, kLongest = 120000, kPerCharacter = 60;
    return std::clamp(int(text.size()) * kPerCharacter, kShortest, kLongest);
}

QDBusMessage notificationsCall(const QString& method) {
    return QDBusMessage::createMethodCall(kNotifications, kNotificationsPath, kNotifications, method);
}

// What a notification shows whole: GNOME's, for one, shows six lines at most even when
// expanded. A longer text is offered whole in the notice, when the user chooses the
// notification.
bool shownWhole(const QString& text) {
    constexpr qsizetype kCharacters = 240, kLines = 4;
    return text.size() <= kCharacters && text.count('\n') < kLines;
}
// Notifications whose whole text is kept until they close; beyond this the oldest go.
constexpr std::size_t kTextsKept = 32;

// A window manager cuts a long title short, so alerts and notices are titled with the
// application's name alone and say everything inside.
const QString kWindowTitle = QStringLiteral("Zelvo");

// Error descriptions, transcripts and version texts are shown as they are, never as markup.
void showPlain(QMessageBox& box, const QString& text, const QString& informative) {
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setInformativeText(informative);
    if (auto* label = box.findChild<QLabel*>("qt_msgbox_informativelabel")) label->setTextFormat(Qt::PlainText);
}

}  // namespace

QtDialogs::QtDialogs(std::string busAddress, std::optional<std::string> iconPath)
    : busAddress_(std::move(busAddress)), iconPath_(std::move(iconPath)),
      answers_(std::make_unique<NotificationAnswers>()) {
    if (iconPath_) iconDirectory_ = std::filesystem::path(*iconPath_).parent_path().string();
    static std::atomic<unsigned> made{0};
    busName_ = QStringLiteral("zelvo-notifications-%1").arg(++made).toStdString();
    answers_->chosen = [this](unsigned id) {
        const auto kept = wholeTexts_.find(id);
        if (kept == wholeTexts_.end()) {
            // Most are other programs' notifications; the few kept cost nothing.
            if (chosenEarly_.size() >= kTextsKept) chosenEarly_.pop_front();
            chosenEarly_.push_back(id);
            return;
        }
        const auto [title, text] = kept->second;
        wholeTexts_.erase(kept);
        showNotice(title, text);
    };
    answers_->closed = [this](unsigned id) { wholeTexts_.erase(id); };
}

void setAlertIcon(QMessageBox& box, bool warning, const std::string& iconDirectory) {
    const QIcon icon = warning ? symbolIcon(iconDirectory, "exclamationmark.triangle.fill")
                               : QIcon::fromTheme(QStringLiteral("dialog-information"), QApplication::windowIcon());
    if (icon.isNull()) return;
    const int side = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
    box.setIconPixmap(icon.pixmap(QSize(side, side), box.devicePixelRatio()));
}

QtDialogs::~QtDialogs() {
    answers_.reset();
    if (!busAddress_.empty()) QDBusConnection::disconnectFromBus(QString::fromStdString(busName_));
}

QDBusConnection QtDialogs::notificationBus() const {
    if (busAddress_.empty()) return QDBusConnection::sessionBus();
    return QDBusConnection::connectToBus(QString::fromStdString(busAddress_), QString::fromStdString(busName_));
}

std::string creditsHtml(const std::vector<platform::TextRun>& runs) {
    // The secondary label colour: the text colour halfway to the background.
    const QPalette palette = QApplication::palette();
    const QColor text = palette.color(QPalette::WindowText), window = palette.color(QPalette::Window);
    const QString secondary = QColor((text.red() + window.red()) / 2, (text.green() + window.green()) / 2,
                                     (text.blue() + window.blue()) / 2).name();
    QString html;
    for (const auto& run : runs) {
        QString text = QString::fromStdString(run.text).toHtmlEscaped().replace("\n", "<br>");
        QString style = QString("font-size:%1pt;").arg(run.pointSize);
        if (run.secondaryColor) style += "color:" + secondary + ";";
        if (run.link)
            text = QString("<a href=\"%1\">%2</a>").arg(QString::fromStdString(*run.link).toHtmlEscaped(), text);
        html += QString("<span style=\"%1\">%2</span>").arg(style, text);
    }
    return html.toStdString();
}

void QtDialogs::activateApplication() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible()) window->activateWindow();
}

void QtDialogs::showAboutPanel(const platform::AboutPanelModel& model) {
    if (!about_) {
        about_ = new QDialog;
        about_->setAttribute(Qt::WA_DeleteOnClose, false);
    } else {
        delete about_->layout();
        for (QObject* child : about_->children())
            if (child->isWidgetType()) delete child;
    }
    about_->setWindowTitle(QString::fromStdString("About " + model.applicationName));
    auto* layout = new QVBoxLayout(about_);
    layout->setContentsMargins(28, 20, 28, 16);
    layout->setSpacing(8);
    if (model.applicationIcon) {
        auto* icon = new QLabel;
        icon->setPixmap(QIcon(QString::fromStdString(*model.applicationIcon)).pixmap(64, 64));
        icon->setAlignment(Qt::AlignCenter);
        layout->addWidget(icon);
    }
    auto* name = new QLabel(QString::fromStdString(model.applicationName));
    QFont bold = name->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    name->setFont(bold);
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);
    QString version = "Version " + QString::fromStdString(model.applicationVersion);
    if (!model.version.empty()) version += " (" + QString::fromStdString(model.version) + ")";
    auto* versionLabel = new QLabel(version);
    versionLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(versionLabel);
    auto* credits = new QLabel(QString::fromStdString(creditsHtml(model.credits)));
    credits->setTextFormat(Qt::RichText);
    credits->setOpenExternalLinks(true);
    credits->setAlignment(Qt::AlignCenter);
    layout->addWidget(credits);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // Where the style gives dialog buttons icons (KDE's) and the icon theme has none for
    // closing, Qt's own black cross is drawn, unreadable on a dark palette and blurred at
    // a large scale: the word alone says it.
    if (!QIcon::hasThemeIcon(QStringLiteral("window-close")))
        if (auto* close = buttons->button(QDialogButtonBox::Close)) close->setIcon(QIcon());
    QObject::connect(buttons, &QDialogButtonBox::rejected, about_, &QDialog::hide);
    layout->addWidget(buttons);
    about_->adjustSize();
    about_->show();
    about_->raise();
    about_->activateWindow();
}

void QtDialogs::showNotice(const std::string& title, const std::string& text) {
    // Not modal: the caller returns at once and the daemon runs on.
    auto* box = new QMessageBox(QMessageBox::Warning, kWindowTitle, {}, QMessageBox::Ok);
    setAlertIcon(*box, true, iconDirectory_);
    showPlain(*box, QString::fromStdString(title), QString::fromStdString(text));
    // A transcript can be copied.
    const auto selectable = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
    box->setTextInteractionFlags(selectable);
    if (auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel")) label->setTextInteractionFlags(selectable);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    box->raise();
    box->activateWindow();
}

void QtDialogs::showNotification(const std::string& title, const std::string& text) {
    QDBusConnection bus = notificationBus();
    if (!bus.isConnected()) return showNotice(title, text);
    // Subscribed before the first question, not with the notification: Qt adds the match
    // rule from its own thread, and a choice made at once would otherwise pass it by.
    if (!listening_)
        listening_ = bus.connect(kNotifications, kNotificationsPath, kNotifications, "ActionInvoked", answers_.get(),
                                 SLOT(actionInvoked(uint, QString))) &&
                     bus.connect(kNotifications, kNotificationsPath, kNotifications, "NotificationClosed",
                                 answers_.get(), SLOT(notificationClosed(uint, uint)));
    // Whether the body is read as markup decides how it must be written to arrive whole;
    // whether the service has actions, whether a long text can be offered whole.
    auto* asked = new QDBusPendingCallWatcher(bus.asyncCall(notificationsCall("GetCapabilities"), kNotifyTimeoutMs),
                                              answers_.get());
    QObject::connect(asked, &QDBusPendingCallWatcher::finished, answers_.get(),
                     [this, title, text](QDBusPendingCallWatcher* answer) {
                         answer->deleteLater();
                         const QDBusPendingReply<QStringList> capabilities = *answer;
                         if (capabilities.isError()) return showNotice(title, text);
                         const bool offerWhole = !shownWhole(QString::fromStdString(text));
                         if (offerWhole && !capabilities.value().contains(QStringLiteral("actions")))
                             return showNotice(title, text);
                         notify(title, text, capabilities.value().contains(QStringLiteral("body-markup")),
                                offerWhole);
                     });
}

void QtDialogs::notify(const std::string& title, const std::string& text, bool bodyMarkup, bool offerWhole) {
    QDBusConnection bus = notificationBus();
    const QString plain = QString::fromStdString(text);
    const QString body = bodyMarkup ? plain.toHtmlEscaped() : plain;
    const QString icon = iconPath_ ? QUrl::fromLocalFile(QString::fromStdString(*iconPath_)).toString() : QString();
    QStringList actions;
    if (offerWhole) actions << QStringLiteral("default") << QStringLiteral("Show All");
    auto call = notificationsCall("Notify");
    call << QStringLiteral("Zelvo") << 0u << icon << QString::fromStdString(title) << body << actions
         << QVariantMap{{QStringLiteral("desktop-entry"), QString::fromLatin1(platform::kAppId)}} << expiryMs(plain);
    auto* sent = new QDBusPendingCallWatcher(bus.asyncCall(call, kNotifyTimeoutMs), answers_.get());
    QObject::connect(sent, &QDBusPendingCallWatcher::finished, answers_.get(),
                     [this, title, text, offerWhole](QDBusPendingCallWatcher* answer) {
                         answer->deleteLater();
                         const QDBusPendingReply<uint> id = *answer;
                         if (id.isError()) return showNotice(title, text);
                         if (!offerWhole) return;
                         if (const auto early = std::find(chosenEarly_.begin(), chosenEarly_.end(), id.value());
                             early != chosenEarly_.end()) {
                             chosenEarly_.erase(early);
                             return showNotice(title, text);
                         }
                         if (wholeTexts_.size() >= kTextsKept) wholeTexts_.erase(wholeTexts_.begin());
                         wholeTexts_[id.value()] = {title, text};
                     });
}

namespace {

// While an answer is awaited the alert takes no answer: its caller would go on before
// the held work.
class AnswerHold : public QObject {
public:
    explicit AnswerHold(QWidget* alert) : alert_(alert) { QApplication::instance()->installEventFilter(this); }
    ~AnswerHold() override { QApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (!holdingForAnswer()) return false;
        auto* widget = qobject_cast<QWidget*>(target);
        if (!widget || widget->window() != alert_) return false;
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
                return true;
            case QEvent::Close:
                event->ignore();
                return true;
            default:
                return false;
        }
    }

private:
    QWidget* alert_;
};

}  // namespace

std::size_t QtDialogs::runModalAlert(const platform::AlertModel& alert) {
    const bool warning = alert.style != platform::AlertStyle::informational;
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, kWindowTitle, {});
    setAlertIcon(box, warning, iconDirectory_);
    showPlain(box, QString::fromStdString(alert.messageText), QString::fromStdString(alert.informativeText));
    std::vector<QPushButton*> buttons;
    for (const auto& title : alert.buttons)
        buttons.push_back(box.addButton(QString::fromStdString(title),
                                        buttons.empty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    if (buttons.empty()) buttons.push_back(box.addButton(QMessageBox::Ok));
    box.setDefaultButton(buttons.front());
    // Escape and the window's close button choose the last one, as "Remind Me Later" or "OK".
    box.setEscapeButton(buttons.back());
    AnswerHold held(&box);
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return i;
    return buttons.size() - 1;
}

}  // namespace zelvo::linux_platform
