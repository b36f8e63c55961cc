// The form window's Qt widgets on Qt's offscreen platform: what the program sets sends
// no action, what the user does sends one, hidden rows take no room, closing hides.
#include <gtest/gtest.h>

#include <tuple>

#include <QApplication>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QWheelEvent>
#include <QWidget>

#include "platform/qt/qt_form_window.h"

namespace zelvo {
namespace {

using platform::ControlKind;
using platform::FormAction;
using platform::FormControl;

FormControl named(ControlKind kind, std::string name, std::string title, FormAction action) {
    FormControl control;
    control.kind = kind;
    control.name = std::move(name);
    control.title = std::move(title);
    control.action = action;
    return control;
}

platform::FormModel form() {
    FormControl popUp = named(ControlKind::popUp, "popUp", "", FormAction::languageChanged);
    popUp.items = {{"one", {}, std::nullopt}, {"two", {{"two", false}, {"  2 MB", true}}, "two"}};
    popUp.selectedIndex = 0;
    platform::FormModel model;
    model.title = "Form";
    model.rowSpacing = 6;
    model.columnSpacing = 8;
    model.verticalMargin = 20;
    model.horizontalMargin = 24;
    FormControl label = named(ControlKind::label, "", "Pick:", FormAction::none);
    FormControl box = named(ControlKind::checkBox, "box", "Tick", FormAction::showLanguageChanged);
    FormControl button = named(ControlKind::pushButton, "button", "Press", FormAction::hotkeyButtonClicked);
    model.rows = {
        {label, popUp, 0, false, true},
        {std::nullopt, box, 14, false, true},
        {std::nullopt, button, 0, false, true},
    };
    return model;
}

QWidget* shownForm() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->windowTitle() == "Form") return widget;
    return nullptr;
}

void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// The form shown as the program first shows it, sized to fit.
QWidget* showFitted(platform::FormWindow& window, const platform::FormModel& model) {
    window.setForm(model);
    window.sizeToFit();
    window.makeKeyAndOrderFront();
    settle();
    return shownForm();
}

TEST(QtFormWindow, OnlyTheUsersActionsAreSentAndHiddenRowsTakeNoRoom) {
    linux_platform::QtWindows windows("/nonexistent");
    auto window = windows.makeFormWindow();
    using Sent = std::tuple<FormAction, std::string, int, bool>;
    std::vector<Sent> sent;
    window->setActionHandler([&](const platform::FormEvent& event) {
        sent.emplace_back(event.action, event.control, event.selectedIndex, event.on);
    });
    int closes = 0;
    window->setCloseHandler([&] { ++closes; });

    auto model = form();
    QWidget* shown = showFitted(*window, model);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(window->isVisible());
    auto* popUp = shown->findChild<QComboBox*>();
    auto* box = shown->findChild<QCheckBox*>();
    auto* button = shown->findChild<QPushButton*>();
    ASSERT_TRUE(popUp && box && button);
    EXPECT_EQ(popUp->count(), 2);
    EXPECT_EQ(popUp->itemText(1), "two  2 MB") << "sized by the styled title";

    model.rows[0].content.selectedIndex = 1;
    model.rows[1].content.on = true;
    model.rows[2].content.title = "Pressed";
    window->setForm(model);
    settle();
    EXPECT_EQ(popUp->currentIndex(), 1);
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(button->text(), "Pressed");
    EXPECT_TRUE(sent.empty()) << "the program's changes send nothing";

    popUp->activated(0);  // as the open list does when the user picks an item
    box->click();
    button->click();
    EXPECT_EQ(sent, (std::vector<Sent>{{FormAction::languageChanged, "popUp", 0, false},
                                       {FormAction::showLanguageChanged, "box", -1, false},
                                       {FormAction::hotkeyButtonClicked, "button", -1, false}}));

    const int fullHeight = shown->height();
    model.rows[1].hidden = true;
    window->setForm(model);
    window->sizeToFit();
    settle();
    EXPECT_FALSE(box->isVisible());
    EXPECT_LT(shown->height(), fullHeight - box->height()) << "the row and its padding and spacing are gone";
    model.rows[1].hidden = false;
    window->setForm(model);
    window->sizeToFit();
    EXPECT_EQ(shown->height(), fullHeight);

    shown->close();
    settle();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(shownForm(), shown) << "hidden, not destroyed";
}

// A closed pop-up: neither the wheel nor a key that would step through its items moves
// it or sends anything; the same item chosen in the open list is sent.
TEST(QtFormWindow, AClosedPopUpIgnoresTheWheelAndSteppingKeysAndOnlyTheOpenListChooses) {
    linux_platform::QtWindows windows("/nonexistent");
    auto window = windows.makeFormWindow();
    std::vector<std::pair<std::string, int>> sent;
    window->setActionHandler([&](const platform::FormEvent& event) { sent.emplace_back(event.control, event.selectedIndex); });
    window->setForm(form());
    window->sizeToFit();
    window->makeKeyAndOrderFront();
    settle();
    QWidget* shown = shownForm();
    ASSERT_TRUE(shown);
    auto* popUp = shown->findChild<QComboBox*>();
    ASSERT_TRUE(popUp);
    popUp->setFocus();
    const QPointF middle = QRectF(popUp->rect()).center();

    for (const int notch : {-120, 120, -120}) {
        QWheelEvent wheel(middle, popUp->mapToGlobal(middle), {}, {0, notch}, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(popUp, &wheel);
        settle();
        EXPECT_EQ(popUp->currentIndex(), 0) << "moved by a notch of " << notch;
    }
    const std::pair<Qt::Key, QString> keys[] = {{Qt::Key_Down, ""}, {Qt::Key_Up, ""}, {Qt::Key_PageDown, ""},
                                                {Qt::Key_End, ""},  {Qt::Key_Home, ""}, {Qt::Key_T, "t"}};
    for (const auto& [key, text] : keys) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(popUp, &press);
        settle();
        EXPECT_EQ(popUp->currentIndex(), 0) << "moved by " << QKeySequence(key).toString().toStdString();
    }
    EXPECT_TRUE(sent.empty()) << sent.size() << " sent, the first " << sent.front().second;

    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(popUp, &space);
    settle();
    ASSERT_TRUE(popUp->view()->isVisible()) << "Space opens the list";
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Return}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(popUp->view(), &press);
        settle();
    }
    EXPECT_FALSE(popUp->view()->isVisible()) << "Return closes the list";
    EXPECT_EQ(popUp->currentIndex(), 1);
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, int>>{{"popUp", 1}}));
}

// A hint that takes a second line, or a wider text, once the window was sized: the
// window grows with it and keeps its margins, without being asked again.
TEST(QtFormWindow, TheSizedWindowKeepsFittingItsRowsAsTheirTextsChange) {
    linux_platform::QtWindows windows("/nonexistent");
    auto window = windows.makeFormWindow();
    auto model = form();
    FormControl hint = named(ControlKind::hint, "hint", "One short line", FormAction::none);
    hint.smallFont = true;
    hint.wrapWidth = 260;
    FormControl count = named(ControlKind::label, "count", "3 MB", FormAction::none);
    model.rows.insert(model.rows.begin() + 1, {std::nullopt, hint, 0, false, true});
    model.rows.push_back({std::nullopt, count, 0, false, true});
    QWidget* shown = showFitted(*window, model);
    ASSERT_TRUE(shown);
    QLabel* text = nullptr;
    QLabel* last = nullptr;
    for (auto* label : shown->findChildren<QLabel*>()) {
        if (label->text() == "One short line") text = label;
        if (label->text() == "3 MB") last = label;
    }
    ASSERT_TRUE(text && last);
    // The bottom margin, measured from the last row's widget to the window's bottom.
    const auto bottomMargin = [&] { return shown->height() - last->mapTo(shown, QPoint(0, last->height())).y(); };
    const int lineHeight = text->height(), height = shown->height(), width = shown->width(), margin = bottomMargin();
    EXPECT_EQ(margin, 20);

    model.rows[1].content.title = "A hint long enough that it cannot stay on one line at the width it wraps at";
    window->setForm(model);
    settle();
    EXPECT_GT(text->height(), lineHeight) << "the hint took a second line";
    EXPECT_EQ(shown->height(), height + text->height() - lineHeight) << "the window grew by it";
    EXPECT_EQ(bottomMargin(), margin);
    EXPECT_EQ(shown->minimumSize(), shown->maximumSize()) << "still of fixed size";

    model.rows.back().content.title = "Downloading large-v3-turbo \u2014 1.5 GB of 1.5 GB, and a wider count still";
    window->setForm(model);
    settle();
    EXPECT_GT(shown->width(), width);
    EXPECT_GE(shown->width() - last->mapTo(shown, QPoint(last->width(), 0)).x(), 24) << "the side margin holds";
    EXPECT_EQ(last->width(), last->sizeHint().width()) << "the label is not cut";

    model.rows[1].content.title = "One short line";
    model.rows.back().content.title = "3 MB";
    window->setForm(model);
    settle();
    EXPECT_EQ(shown->size(), QSize(width, height)) << "and shrinks back";
    shown->close();
}

}  // namespace
}  // namespace zelvo
