/*
 * Finds the message boxes on screen that are visible and not modal, and reads or closes them for
 * tests. Reading and closing go through the same filter, so a modal alert is neither reported nor
 * closed. Reading also checks the title, the plain text format and that the text can be selected,
 * so a wrongly built notice fails whichever test looks at it, even from inside a polled condition.
 */
#include "platform/qt/notices.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>

#include <gtest/gtest.h>

#include "support/wait.h"

namespace zelvo::test {

namespace {
std::vector<QMessageBox*> boxes() {
    std::vector<QMessageBox*> up;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible() && !box->isModal())
            up.push_back(box);
    return up;
}
}  // namespace

std::vector<Notice> notices() {
    std::vector<Notice> up;
    for (auto* box : boxes()) {
        EXPECT_EQ(box->windowTitle(), "Zelvo") << "the title is shown inside, whole";
        EXPECT_EQ(box->textFormat(), Qt::PlainText) << "shown as it is, never as markup";
        const auto* text = box->findChild<QLabel*>("qt_msgbox_informativelabel");
        EXPECT_TRUE(text && text->textFormat() == Qt::PlainText) << "shown as it is, never as markup";
        EXPECT_TRUE(text && text->textInteractionFlags().testFlag(Qt::TextSelectableByMouse)) << "can be copied";
        up.push_back({box->text().toStdString(), box->informativeText().toStdString()});
    }
    return up;
}

void closeNotices() {
    for (auto* box : boxes()) box->close();
    QCoreApplication::processEvents();
}

bool pumpEventsUntil(const std::function<bool()>& condition, double timeoutSeconds) {
    return waitUntil(
        [&] {
            // Events run before the condition is checked, so it sees what they have just changed.
            QCoreApplication::processEvents();
            return condition();
        },
        timeoutSeconds);
}

}  // namespace zelvo::test
