#include "platform/qt/qt_form_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "platform/qt/qt_event_loop.h"
#include "platform/qt/qt_dialogs.h"
#include "platform/qt/qt_status_item.h"

namespace zelvo::linux_platform {

using platform::ControlKind;
using platform::FormControl;
using platform::Tint;

namespace {

// Small controls and small text: 11 points beside the regular 13.
constexpr double kSmallScale = 11.0 / 13.0;
constexpr int kSymbolSize = 16;
constexpr int kRunsRole = Qt::UserRole + 1;

QColor blend(const QColor& from, const QColor& to, double part) {
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * part,
                            from.greenF() + (to.greenF() - from.greenF()) * part,
                            from.blueF() + (to.blueF() - from.blueF()) * part);
}

QColor tintColor(Tint tint, const QPalette& palette) {
    switch (tint) {
        case Tint::secondaryLabel: return secondaryLabelColor(palette);
        case Tint::tertiaryLabel: return tertiaryLabelColor(palette);
        case Tint::systemOrange: return QColor(0xff, 0x95, 0x00);
        case Tint::none: break;
    }
    return palette.color(QPalette::WindowText);
}

// A theme's icon keeps the theme's colours; the bundled symbols are drawn in one colour
// to be tinted.
QIcon formSymbol(const std::string& iconDirectory, const FormControl& control, const QPalette& palette) {
    QIcon icon = symbolIcon(iconDirectory, control.symbol);
    if (control.tint == Tint::none || !icon.name().isEmpty()) return icon;
    QIcon tinted;
    for (int scale : {1, 2}) {
        QPixmap pixmap = icon.pixmap(kSymbolSize * scale, kSymbolSize * scale);
        if (pixmap.isNull()) continue;
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), tintColor(control.tint, palette));
        painter.end();
        tinted.addPixmap(pixmap);
    }
    return tinted;
}

QVariantList runsOf(const platform::PopUpItem& item) {
    QVariantList runs;
    for (const auto& run : item.styledTitle)
        runs.push_back(QVariantList{QString::fromStdString(run.text), run.secondaryColor});
    return runs;
}

QString shownTitle(const platform::PopUpItem& item) {
    if (item.styledTitle.empty()) return QString::fromStdString(item.title);
    QString text;
    for (const auto& run : item.styledTitle) text += QString::fromStdString(run.text);
    return text;
}

void drawRuns(QPainter* painter, const QRect& area, const QVariantList& runs, const QColor& normal,
              const QColor& secondary) {
    const QFontMetrics metrics(painter->font());
    int x = area.left();
    for (const auto& entry : runs) {
        const QVariantList run = entry.toList();
        const QString text = run.value(0).toString();
        painter->setPen(run.value(1).toBool() ? secondary : normal);
        const QRect box(x, area.top(), area.right() - x + 1, area.height());
        painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          metrics.elidedText(text, Qt::ElideRight, box.width()));
        x += metrics.horizontalAdvance(text);
        if (x > area.right()) break;
    }
}

// The open list of a pop-up, each item's title in its runs' colours.
class RunsDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QVariantList runs = index.data(kRunsRole).toList();
        if (runs.isEmpty()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        opt.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget).adjusted(2, 0, -2, 0);
        const bool selected = opt.state & QStyle::State_Selected;
        const QColor normal = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        const QColor secondary = selected ? blend(normal, opt.palette.color(QPalette::Highlight), 0.35)
                                          : secondaryLabelColor(opt.palette);
        painter->save();
        painter->setFont(opt.font);
        drawRuns(painter, area, runs, normal, secondary);
        painter->restore();
    }
};

// A pop-up button whose closed face shows the chosen item's runs too. Only a choice in
// the open list chooses: closed, it takes no wheel notch and no key that would step to
// another item (arrows, Home, End, type-ahead), since each step would act at once, as a
// download or a rewritten preference. Space, F4 and Alt+arrow still open the list.
class RunsComboBox : public QComboBox {
public:
    RunsComboBox() {
        setItemDelegate(new RunsDelegate(this));
        setSizeAdjustPolicy(QComboBox::AdjustToContents);
        // Nor does a notch take the focus.
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }

    void keyPressEvent(QKeyEvent* event) override {
        if (stepsToAnotherItem(*event))
            event->ignore();
        else
            QComboBox::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionComboBox opt;
        initStyleOption(&opt);
        const QVariantList runs = currentData(kRunsRole).toList();
        if (!runs.isEmpty()) opt.currentText.clear();
        painter.drawComplexControl(QStyle::CC_ComboBox, opt);
        painter.drawControl(QStyle::CE_ComboBoxLabel, opt);
        if (runs.isEmpty()) return;
        const QRect area =
            style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this).adjusted(1, 0, -1, 0);
        drawRuns(&painter, area, runs, palette().color(QPalette::ButtonText), secondaryLabelColor(palette()));
    }

private:
    static bool stepsToAnotherItem(const QKeyEvent& event) {
        switch (event.key()) {
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown: return !(event.modifiers() & Qt::AltModifier);
            case Qt::Key_Home:
            case Qt::Key_End: return true;
            case Qt::Key_Space: return false;
            default: return !event.text().isEmpty() && event.text().front().isPrint();
        }
    }
};

// The top-level window: closing it hides it, after telling the form's owner.
class FormWidget : public QWidget {
public:
    std::function<void()> onClose;

protected:
    void closeEvent(QCloseEvent* event) override {
        if (onClose) runOrHold(onClose);
        event->accept();
    }
};

class QtFormWindow : public platform::FormWindow {
public:
    explicit QtFormWindow(std::string iconDirectory) : iconDirectory_(std::move(iconDirectory)) {}
    ~QtFormWindow() override { delete window_; }

    void setForm(const platform::FormModel& form) override {
        if (!window_) build(form);
        window_->setWindowTitle(QString::fromStdString(form.title));
        for (std::size_t i = 0; i < form.rows.size() && i < rows_.size(); ++i) {
            const auto& row = form.rows[i];
            for (QWidget* cell : {rows_[i].label, rows_[i].content})
                if (cell) cell->setVisible(!row.hidden);
            if (row.label) update(*row.label);
            update(row.content);
        }
        // A text that takes another line, or a longer count, changes a row's size: once
        // sized, the window keeps fitting its rows.
        if (fitted_) sizeToFit();
    }

    void setActionHandler(std::function<void(const platform::FormEvent&)> handler) override {
        handler_ = std::move(handler);
    }
    void setCloseHandler(std::function<void()> handler) override { onClose_ = std::move(handler); }

    bool isVisible() override { return window_ && window_->isVisible(); }

    void sizeToFit() override {
        if (!window_) return;
        // The cells' own layouts first, innermost first, so that a cell whose content
        // changed size hands its new size up to the grid now rather than at the next pass
        // of the event loop.
        const auto cells = window_->findChildren<QWidget*>();
        for (auto it = cells.rbegin(); it != cells.rend(); ++it)
            if (QLayout* inner = (*it)->layout()) inner->activate();
        QLayout* layout = window_->layout();
        layout->invalidate();
        layout->activate();
        QSize size = layout->totalSizeHint();
        if (layout->hasHeightForWidth()) size.setHeight(layout->totalHeightForWidth(size.width()));
        window_->setFixedSize(size);
        fitted_ = true;
        keepOnScreen();
    }

    void center() override {
        if (!window_) return;
        QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
        if (!screen) return;
        const QRect area = screen->availableGeometry();
        window_->move(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
    }

    // A window that grew past the screen's edge (a longer row, at a large scale) moves
    // back onto it, its top-left corner first.
    void keepOnScreen() {
        if (!window_->isVisible()) return;
        QScreen* screen = window_->screen();
        if (!screen) return;
        const QRect area = screen->availableGeometry(), frame = window_->frameGeometry();
        const int dx = std::max(area.left() - frame.left(), std::min(0, area.right() - frame.right()));
        const int dy = std::max(area.top() - frame.top(), std::min(0, area.bottom() - frame.bottom()));
        if (dx != 0 || dy != 0) window_->move(window_->pos() + QPoint(dx, dy));
    }

    void makeKeyAndOrderFront() override {
        if (!window_) return;
        // Minimised, the window still counts as shown, so show() alone leaves it minimised.
        window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
        window_->show();
        window_->raise();
        window_->activateWindow();
    }

    void showSheet(const std::string& title, const std::string& text) override {
        // Titled with the application's name alone, as a title bar cuts a long title short.
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Zelvo"), QString::fromStdString(title),
                                    QMessageBox::Ok, window_);
        setAlertIcon(*box, true, iconDirectory_);
        box->setInformativeText(QString::fromStdString(text));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(window_ ? Qt::WindowModal : Qt::ApplicationModal);
        box->open();
    }

private:
    struct RowCells {
        QWidget* label = nullptr;
        QWidget* content = nullptr;
    };

    void build(const platform::FormModel& form) {
        window_ = new FormWidget;
        window_->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                Qt::WindowCloseButtonHint);
        window_->onClose = [this] {
            if (onClose_) onClose_();
        };
        auto* grid = new QGridLayout(window_);
        grid->setContentsMargins(form.horizontalMargin, form.verticalMargin, form.horizontalMargin,
                                 form.verticalMargin);
        grid->setHorizontalSpacing(static_cast<int>(form.columnSpacing));
        grid->setVerticalSpacing(static_cast<int>(form.rowSpacing));
        rows_.clear();
        for (std::size_t i = 0; i < form.rows.size(); ++i) {
            const auto& row = form.rows[i];
            RowCells cells;
            // Qt's grid has no baseline alignment: centring one-line cells lines their text up.
            if (row.label) {
                cells.label = cell(make(*row.label), row.topPadding);
                grid->addWidget(cells.label, static_cast<int>(i), 0, Qt::AlignRight | Qt::AlignVCenter);
            }
            cells.content = cell(make(row.content), row.topPadding);
            grid->addWidget(cells.content, static_cast<int>(i), 1, Qt::AlignLeft | Qt::AlignVCenter);
            rows_.push_back(cells);
        }
    }

    // A grid cell: the row's top padding above the control, so that hiding the row and
    // hiding the control are separate.
    static QWidget* cell(QWidget* content, double topPadding) {
        auto* holder = new QWidget;
        auto* box = new QVBoxLayout(holder);
        box->setContentsMargins(0, static_cast<int>(topPadding), 0, 0);
        box->setSpacing(0);
        box->addWidget(content);
        return holder;
    }

    // As wide as the text up to the wrap width, as tall as its lines then are: a grid
    // cell otherwise gives a wrapping label too little room.
    static void fitHint(QLabel* text, double wrapWidth) {
        // Measured free of the size it was given for its last text.
        text->setMinimumSize(0, 0);
        text->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        const int natural = text->fontMetrics().horizontalAdvance(text->text()) + 2 * text->margin() + 1;
        const int width = wrapWidth > 0 ? std::min(natural, static_cast<int>(wrapWidth)) : natural;
        text->setFixedSize(width, text->heightForWidth(width));
    }

    static void scaleFont(QWidget* widget) {
        QFont font = widget->font();
        font.setPointSizeF(font.pointSizeF() * kSmallScale);
        widget->setFont(font);
    }

    void send(const FormControl& control, int selectedIndex, bool on) {
        runOrHold([this, event = platform::FormEvent{control.action, control.name, selectedIndex, on}] {
            if (handler_) handler_(event);
        });
    }

    QWidget* make(const FormControl& control) {
        QWidget* widget = nullptr;
        switch (control.kind) {
            case ControlKind::label:
            case ControlKind::hint: {
                auto* text = new QLabel;
                text->setWordWrap(control.kind == ControlKind::hint);
                // The system font's digits are of equal width already, as a monospaced-digit font's are.
                widget = text;
                break;
            }
            case ControlKind::pushButton: {
                auto* button = new QPushButton;
                button->setAutoDefault(false);
                QObject::connect(button, &QPushButton::clicked, [this, control] { send(control, -1, false); });
                widget = button;
                break;
            }
            case ControlKind::symbolButton: {
                auto* button = new QToolButton;
                button->setAutoRaise(true);
                button->setIconSize(QSize(kSymbolSize, kSymbolSize));
                button->setFocusPolicy(Qt::TabFocus);
                QObject::connect(button, &QToolButton::clicked, [this, control] { send(control, -1, false); });
                widget = button;
                break;
            }
            case ControlKind::checkBox: {
                auto* box = new QCheckBox;
                QObject::connect(box, &QCheckBox::clicked, [this, control](bool on) { send(control, -1, on); });
                widget = box;
                break;
            }
            case ControlKind::popUp: {
                auto* popUp = new RunsComboBox;
                QObject::connect(popUp, &QComboBox::activated, [this, control](int index) { send(control, index, false); });
                widget = popUp;
                break;
            }
            case ControlKind::symbol: {
                auto* image = new QLabel;
                widget = image;
                break;
            }
            case ControlKind::progressBar: {
                auto* bar = new QProgressBar;
                bar->setRange(0, 1000);
                bar->setTextVisible(false);
                widget = bar;
                break;
            }
            case ControlKind::stack: {
                widget = new QWidget;
                auto* line = new QHBoxLayout(widget);
                line->setContentsMargins(0, 0, 0, 0);
                line->setSpacing(static_cast<int>(control.spacing));
                for (const auto& child : control.children) line->addWidget(make(child), 0, Qt::AlignVCenter);
                break;
            }
        }
        if (control.smallControl || control.smallFont) scaleFont(widget);
        if (control.minimumWidth > 0) widget->setMinimumWidth(static_cast<int>(control.minimumWidth));
        if (control.fixedWidth > 0) widget->setFixedWidth(static_cast<int>(control.fixedWidth));
        if (control.kind == ControlKind::progressBar && control.smallControl) widget->setFixedHeight(10);
        if (control.tint != Tint::none && control.kind != ControlKind::symbol &&
            control.kind != ControlKind::symbolButton) {
            QPalette palette = widget->palette();
            palette.setColor(QPalette::WindowText, tintColor(control.tint, palette));
            widget->setPalette(palette);
        }
        if (!control.symbol.empty()) {
            const QIcon icon = formSymbol(iconDirectory_, control, widget->palette());
            if (auto* button = qobject_cast<QToolButton*>(widget)) button->setIcon(icon);
            // At the screen's pixel density, as a button draws its icon: a pixmap of the
            // logical size would be enlarged on a scaled screen.
            if (auto* image = qobject_cast<QLabel*>(widget))
                image->setPixmap(icon.pixmap(QSize(kSymbolSize, kSymbolSize), image->devicePixelRatio()));
        }
        if (!control.symbolDescription.empty()) {
            widget->setAccessibleName(QString::fromStdString(control.symbolDescription));
            widget->setToolTip(QString::fromStdString(control.symbolDescription));
        }
        if (!control.name.empty()) widgets_[control.name] = widget;
        apply(control, widget);
        return widget;
    }

    void update(const FormControl& control) {
        if (!control.name.empty())
            if (auto it = widgets_.find(control.name); it != widgets_.end()) apply(control, it->second);
        for (const auto& child : control.children) update(child);
    }

    // Brings the widget to the control's state without sending an action.
    void apply(const FormControl& control, QWidget* widget) {
        const QSignalBlocker quiet(widget);
        const QString title = QString::fromStdString(control.title);
        // Shown explicitly: a child counts as hidden to the layout until then.
        widget->setVisible(!control.hidden);
        widget->setEnabled(control.enabled);
        if (auto* text = qobject_cast<QLabel*>(widget); text && control.kind != ControlKind::symbol) {
            if (text->text() != title) text->setText(title);
            if (control.kind == ControlKind::hint) fitHint(text, control.wrapWidth);
        } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
            if (box->text() != title) box->setText(title);
            box->setChecked(control.on);
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            if (button->text() != title) button->setText(title);
        } else if (auto* popUp = qobject_cast<QComboBox*>(widget)) {
            auto& shown = items_[control.name];
            if (shown != control.items) {
                popUp->clear();
                for (const auto& item : control.items) {
                    popUp->addItem(shownTitle(item));
                    popUp->setItemData(popUp->count() - 1, runsOf(item), kRunsRole);
                }
                shown = control.items;
            }
            if (popUp->currentIndex() != control.selectedIndex) popUp->setCurrentIndex(control.selectedIndex);
        } else if (auto* bar = qobject_cast<QProgressBar*>(widget)) {
            const double span = control.maximum - control.minimum;
            bar->setValue(span > 0 ? static_cast<int>((control.value - control.minimum) / span * 1000) : 0);
        }
    }

    std::string iconDirectory_;
    FormWidget* window_ = nullptr;
    bool fitted_ = false;
    std::vector<RowCells> rows_;
    std::map<std::string, QWidget*> widgets_;
    std::map<std::string, std::vector<platform::PopUpItem>> items_;
    std::function<void(const platform::FormEvent&)> handler_;
    std::function<void()> onClose_;
};

}  // namespace

QColor secondaryLabelColor(const QPalette& palette) {
    return blend(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.5);
}

QColor tertiaryLabelColor(const QPalette& palette) {
    return blend(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.7);
}

std::unique_ptr<platform::FormWindow> QtWindows::makeFormWindow() {
    return std::make_unique<QtFormWindow>(iconDirectory_);
}

}  // namespace zelvo::linux_platform
