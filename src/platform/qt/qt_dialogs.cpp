#include "platform/qt/qt_dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

namespace zelvo::linux_platform {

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
    QObject::connect(buttons, &QDialogButtonBox::rejected, about_, &QDialog::hide);
    layout->addWidget(buttons);
    about_->adjustSize();
    about_->show();
    about_->raise();
    about_->activateWindow();
}

void QtDialogs::showNotice(const std::string& title, const std::string& text) {
    // Not modal: the caller returns at once and the daemon runs on.
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(title), QString::fromStdString(text),
                                QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    box->raise();
    box->activateWindow();
}

std::size_t QtDialogs::runModalAlert(const platform::AlertModel& alert) {
    const QString message = QString::fromStdString(alert.messageText);
    QMessageBox box(alert.style == platform::AlertStyle::informational ? QMessageBox::Information
                                                                        : QMessageBox::Warning,
                    message, message);
    // Error descriptions and version texts are shown as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(QString::fromStdString(alert.informativeText));
    if (auto* informative = box.findChild<QLabel*>("qt_msgbox_informativelabel"))
        informative->setTextFormat(Qt::PlainText);
    std::vector<QPushButton*> buttons;
    for (const auto& title : alert.buttons)
        buttons.push_back(box.addButton(QString::fromStdString(title),
                                        buttons.empty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    if (buttons.empty()) buttons.push_back(box.addButton(QMessageBox::Ok));
    box.setDefaultButton(buttons.front());
    // Escape and the window's close button choose the last one, as "Remind Me Later" or "OK".
    box.setEscapeButton(buttons.back());
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return i;
    return buttons.size() - 1;
}

}  // namespace zelvo::linux_platform
