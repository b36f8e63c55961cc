// The modal alert on Qt's offscreen platform: the user's answer comes back as the index of the button.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <functional>

#include "platform/qt/qt_dialogs.h"
#include "platform/qt/qt_event_loop.h"

namespace zelvo {
namespace {

struct Shown {
    QString windowTitle, text, informative;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;  // in the order added
    QString defaultButton;
    Qt::TextFormat informativeFormat = Qt::AutoText;
};

// Once the alert is up, reads it and answers it with act; polls, as the alert comes up
// inside the call under test.
void answerWhenShown(Shown& shown, std::function<void(QMessageBox&)> act) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, &shown, act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        shown.windowTitle = box->windowTitle();
        shown.text = box->text();
        shown.informative = box->informativeText();
        shown.icon = box->icon();
        for (QAbstractButton* button : box->buttons()) shown.buttons << button->text();
        if (box->defaultButton()) shown.defaultButton = box->defaultButton()->text();
        if (auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel"))
            shown.informativeFormat = label->textFormat();
        act(*box);
    });
    poll->start(10);
}

QAbstractButton* buttonTitled(QMessageBox& box, const QString& title) {
    for (QAbstractButton* button : box.buttons())
        if (button->text() == title) return button;
    return nullptr;
}

TEST(QtDialogs, AModalAlertReturnsTheButtonChosenAndClosingChoosesTheLast) {
    const platform::AlertModel offer{"A new version of Zelvo is available!", "Version <b>1.10</b> is now available.",
                                     platform::AlertStyle::informational, {"Install Update", "Remind Me Later"}};
    const platform::AlertModel message{"Can't Check for Updates", "HTTP 404", platform::AlertStyle::warning, {"OK"}};
    struct Case {
        std::string name;
        platform::AlertModel alert;
        std::function<void(QMessageBox&)> act;
        std::size_t chosen;
    };
    const std::vector<Case> cases = {
        {"the first button", offer, [](QMessageBox& box) { buttonTitled(box, "Install Update")->click(); }, 0},
        {"the second button", offer, [](QMessageBox& box) { buttonTitled(box, "Remind Me Later")->click(); }, 1},
        {"closed", offer, [](QMessageBox& box) { box.close(); }, 1},
        {"one button, closed", message, [](QMessageBox& box) { box.close(); }, 0},
    };
    linux_platform::QtDialogs dialogs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shown shown;
        answerWhenShown(shown, c.act);
        EXPECT_EQ(dialogs.runModalAlert(c.alert), c.chosen);
        EXPECT_EQ(shown.windowTitle, "Zelvo") << "a title bar cuts a long message short";
        EXPECT_EQ(shown.text.toStdString(), c.alert.messageText);
        EXPECT_EQ(shown.informative.toStdString(), c.alert.informativeText);
        EXPECT_EQ(shown.informativeFormat, Qt::PlainText) << "shown as it is, not as markup";
        EXPECT_EQ(shown.icon, c.alert.style == platform::AlertStyle::informational ? QMessageBox::Information
                                                                                    : QMessageBox::Warning);
        QStringList expected;
        for (const auto& title : c.alert.buttons) expected << QString::fromStdString(title);
        shown.buttons.sort();
        expected.sort();
        EXPECT_EQ(shown.buttons, expected);
        EXPECT_EQ(shown.defaultButton.toStdString(), c.alert.buttons.front());
    }
}

// A user's click, as the window system delivers it.
void clickAsTheUser(QAbstractButton& button) {
    const QPointF at(button.width() / 2.0, button.height() / 2.0);
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, button.mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&button, &event);
    }
}

// While an answer is awaited the alert takes no answer, or its caller would go on ahead of
// the work held back; once the answer is in, it takes one as ever.
TEST(QtDialogs, AModalAlertTakesNoAnswerWhileAnAnswerIsAwaited) {
    linux_platform::QtEventLoop loop;
    linux_platform::QtDialogs dialogs;
    platform::Task giveAnswer;
    bool answered = false;
    loop.awaitAnswer([&](platform::Task answer) { giveAnswer = answer; }, [&] { answered = true; });
    ASSERT_TRUE(linux_platform::holdingForAnswer());
    Shown shown;
    std::vector<bool> stillUp;
    answerWhenShown(shown, [&](QMessageBox& box) {
        clickAsTheUser(*buttonTitled(box, "Install Update"));
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&box, &escape);
        box.close();
        stillUp.push_back(box.isVisible());
        giveAnswer();
        // The answer comes through the loop the alert runs; after it, the user's click counts.
        auto* poll = new QTimer(&box);
        QObject::connect(poll, &QTimer::timeout, [poll, &box, &answered] {
            if (!answered) return;
            poll->stop();
            clickAsTheUser(*buttonTitled(box, "Install Update"));
        });
        poll->start(10);
    });
    EXPECT_EQ(dialogs.runModalAlert({"A new version of Zelvo is available!", "", platform::AlertStyle::informational,
                                     {"Install Update", "Remind Me Later"}}),
              0u);
    EXPECT_EQ(stillUp, std::vector<bool>{true}) << "answered while held";
    EXPECT_TRUE(answered);
    EXPECT_FALSE(linux_platform::holdingForAnswer());
}

}  // namespace
}  // namespace zelvo
