// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Keyboard handling shared by every window: Tab order by layout, arrows kept to rows of bits,
// Enter on buttons, Space and Enter on pictures, Escape on tool windows.
#include "common/Keyboard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>
#include <climits>

#include "common/ToolWindow.h"

namespace common {

namespace {

bool isArrow(int key) {
    return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
}

bool isEnter(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool isPressable(const QObject* object) {
    return object->property("pressable").toBool();
}

// A container whose children are placed in it (as opposed to a control with parts of its own).
bool isContainer(const QWidget* widget) {
    const QMetaObject* meta = widget->metaObject();
    return meta == &QWidget::staticMetaObject || meta == &QFrame::staticMetaObject ||
           qobject_cast<const QGroupBox*>(widget) || qobject_cast<const QSplitter*>(widget) ||
           qobject_cast<const QStackedWidget*>(widget) ||
           // a form's own widget classes (frames and panels of a design) hold controls too
           (!qobject_cast<const QAbstractButton*>(widget) && !widget->focusPolicy() &&
            !qobject_cast<const QAbstractScrollArea*>(widget) && !widget->children().isEmpty());
}

QList<QWidget*> placedChildren(const QWidget* parent) {
    QList<QWidget*> children;
    for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isWindow() && !child->isHidden())
            children.append(child);
    }
    // Rows from the top, each from the left: a control starts a new row once it lies below the
    // middle of the row's first control.
    std::stable_sort(children.begin(), children.end(),
                     [](const QWidget* a, const QWidget* b) { return a->y() < b->y(); });
    QList<QWidget*> ordered;
    qsizetype rowStart = 0;
    for (qsizetype i = 1; i <= children.size(); ++i) {
        const QWidget* first = children[rowStart];
        if (i == children.size() || children[i]->y() >= first->y() + first->height() / 2) {
            QList<QWidget*> row = children.mid(rowStart, i - rowStart);
            std::stable_sort(row.begin(), row.end(),
                             [](const QWidget* a, const QWidget* b) { return a->x() < b->x(); });
            ordered.append(row);
            rowStart = i;
        }
    }
    return ordered;
}

void collectInLayoutOrder(QWidget* parent, QList<QWidget*>& chain) {
    for (QWidget* child : placedChildren(parent)) {
        if (auto* tabs = qobject_cast<QTabWidget*>(child)) {
            chain.append(tabs->tabBar());
            for (int page = 0; page < tabs->count(); ++page)
                collectInLayoutOrder(tabs->widget(page), chain);
            continue;
        }
        if (auto* area = qobject_cast<QScrollArea*>(child); area && area->widget()) {
            collectInLayoutOrder(area->widget(), chain);
            continue;
        }
        if (child->focusPolicy() & Qt::TabFocus)
            chain.append(child);
        if (isContainer(child))
            collectInLayoutOrder(child, chain);
    }
}

// The nearest like control beside `from` in the arrow's direction, in the same box:
// Left and Right stay on its row, Up and Down in its column.
QWidget* neighbourIn(const QWidget* from, int key) {
    const QWidget* parent = from->parentWidget();
    if (!parent)
        return nullptr;
    const QRect place = from->geometry();
    QWidget* nearest = nullptr;
    int nearestDistance = INT_MAX;
    for (QWidget* other : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // A like control: of the same class and, for buttons, the same size (a row of bits, not
        // the box's direction buttons beside it); the radios of a box are all alike.
        const bool radio = qobject_cast<const QRadioButton*>(from) != nullptr;
        if (other == from || other->metaObject() != from->metaObject() ||
            (!radio && other->size() != from->size()) || !other->isVisible() ||
            !other->isEnabled() ||
            // Qt takes Tab focus from the radios of an exclusive group that are not checked.
            !(other->focusPolicy() & (radio ? Qt::ClickFocus : Qt::TabFocus))) {
            continue;
        }
        const QRect at = other->geometry();
        const bool sameRow = at.top() <= place.center().y() && at.bottom() >= place.center().y();
        const bool sameColumn = at.left() <= place.center().x() && at.right() >= place.center().x();
        int distance = -1;
        if (key == Qt::Key_Left && sameRow && at.center().x() < place.center().x())
            distance = place.center().x() - at.center().x();
        else if (key == Qt::Key_Right && sameRow && at.center().x() > place.center().x())
            distance = at.center().x() - place.center().x();
        else if (key == Qt::Key_Up && sameColumn && at.center().y() < place.center().y())
            distance = place.center().y() - at.center().y();
        else if (key == Qt::Key_Down && sameColumn && at.center().y() > place.center().y())
            distance = at.center().y() - place.center().y();
        if (distance >= 0 && distance < nearestDistance) {
            nearest = other;
            nearestDistance = distance;
        }
    }
    return nearest;
}

void pressPicture(QWidget* picture) {
    const QPointF centre = QRectF(picture->rect()).center();
    const QPointF global = picture->mapToGlobal(centre);
    QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(picture, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(picture, &release);
}

void prepareWindow(QWidget* window) {
    for (QPlainTextEdit* memo : window->findChildren<QPlainTextEdit*>())
        memo->setTabChangesFocus(true);
    for (QTextEdit* memo : window->findChildren<QTextEdit*>())
        memo->setTabChangesFocus(true);
    orderTabByLayout(window);
}

// A picture draws no focus of its own: the one that has it is framed by a line while it has it.
class PictureFocus : public QObject {
  public:
    explicit PictureFocus(QFrame* picture)
        : QObject(picture), picture_(picture), unfocused_(picture->frameStyle()) {
        picture->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusIn)
            picture_->setFrameStyle(QFrame::Box | QFrame::Plain);
        else if (event->type() == QEvent::FocusOut)
            picture_->setFrameStyle(unfocused_);
        return false;
    }

  private:
    QFrame* picture_;
    int unfocused_;
};

class KeyboardHandling : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            auto* window = qobject_cast<QWidget*>(watched);
            if (window && window->isWindow() && !qobject_cast<QDialog*>(window))
                prepareWindow(window);
            return false;
        }
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        // A key goes to the focused control first, then up through its parents: once is enough.
        if (!widget || (!widget->hasFocus() && !(widget->isWindow() && !widget->focusWidget())))
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        const auto modifiers = static_cast<QKeyEvent*>(event)->modifiers();
        if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return false;
        const bool button = qobject_cast<QPushButton*>(widget) ||
                            qobject_cast<QToolButton*>(widget) ||
                            qobject_cast<QRadioButton*>(widget);
        // An arrow moves the focus only: it never checks a direction or presses a bit.
        if ((button || isPressable(widget)) && isArrow(key)) {
            if (QWidget* next = neighbourIn(widget, key))
                next->setFocus(Qt::TabFocusReason);
            return true;
        }
        if (button && isEnter(key) && !qobject_cast<QRadioButton*>(widget)) {
            static_cast<QAbstractButton*>(widget)->click();
            return true;
        }
        if (isPressable(widget) && (isEnter(key) || key == Qt::Key_Space)) {
            pressPicture(widget);
            return true;
        }
        if (key == Qt::Key_Escape) {
            if (auto* tool = qobject_cast<ToolWindow*>(widget->window())) {
                tool->close();
                return true;
            }
        }
        return false;
    }
};

}  // namespace

void installKeyboardHandling() {
    if (qApp->property("keyboardHandling").toBool())
        return;
    qApp->setProperty("keyboardHandling", true);
    qApp->installEventFilter(new KeyboardHandling(qApp));
}

void orderTabByLayout(QWidget* window) {
    QList<QWidget*> chain;
    collectInLayoutOrder(window, chain);
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void makePressable(QWidget* picture) {
    picture->setProperty("pressable", true);
    picture->setFocusPolicy(Qt::TabFocus);
    if (auto* frame = qobject_cast<QFrame*>(picture))
        new PictureFocus(frame);
}

}  // namespace common
