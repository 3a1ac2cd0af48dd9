// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// PortDeck's main window: the card list, the selected card's header and the tool window launcher.
#include "MainUnit.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabBar>

#include <algorithm>
#include <array>
#include <optional>

#include "EventUnit.h"
#include "PulseInUnit.h"
#include "PulseOutUnit.h"
#include "SampleGlobals.h"
#include "SwitchBoxUnit.h"
#include "common/CardName.h"
#include "common/TextFit.h"
#include "platform/platform.h"
#include "portvx.h"

namespace portdeck {

namespace {

constexpr uint32_t kNameBufferSize = 256;

bool isServedDevice(uint32_t deviceId) {
    return deviceId == 0x0E57 || deviceId == 0x2E50;
}

QString hex4(uint32_t value) {
    return QString("%1").arg(value, 4, 16, QChar('0')).toUpper();
}

}  // namespace

TMainForm::TMainForm(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    CardRadioItems = new QButtonGroup(CardRadios);
    CardRadioItems->setObjectName("CardRadioItems");
    connectHandlers();
    centerOnScreen();
    FormCreate();
    common::growToFitTexts(this);
}

void TMainForm::connectHandlers() {
    connect(CardRadioItems, &QButtonGroup::idClicked, this, &TMainForm::CardRadiosClick);
    connect(SwitchBoxButton, &QPushButton::clicked, this, &TMainForm::SwitchBoxButtonClick);
    connect(PulseInButton, &QPushButton::clicked, this, &TMainForm::PulseInButtonClick);
    connect(PulseOutButton, &QPushButton::clicked, this, &TMainForm::PulseOutButtonClick);
    connect(EventCountButton, &QPushButton::clicked, this, &TMainForm::EventCountButtonClick);
    // The tab bar would switch pages on its own; every switch the user asks for goes through
    // requestPage instead, so that it can be refused.
    MainPages->tabBar()->installEventFilter(this);
    MainPages->installEventFilter(this);
}

void TMainForm::centerOnScreen() {
    if (const QScreen* screen = this->screen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TMainForm::FormCreate() {
    QFont windowFont = font();
    ApplySystemFont(windowFont);
    setFont(windowFont);
    int first = -1;

    const int count = std::max(GetNumCards(), 0);
    CardData.assign(static_cast<size_t>(count), TCardData{});
    for (int i = 0; i < count; ++i) {
        TCardData& card = CardData[static_cast<size_t>(i)];
        card.ForThisSample = false;
        uint32_t nameSize = kNameBufferSize;
        std::array<char, kNameBufferSize> name{};
        QString itemText;
        if (QueryCardInfo(i, &card.DeviceID, nullptr, &nameSize, name.data()) != 0) {
            const uint32_t length = std::clamp<uint32_t>(nameSize, 1, kNameBufferSize) - 1;
            card.Name = common::cardName(name.data(), length);
            card.ForThisSample = isServedDevice(card.DeviceID);
            if (card.ForThisSample && first < 0)
                first = i;
            itemText = card.Name + " [" + hex4(card.DeviceID) + "]";
        } else {
            card.Name = "<Error " + QString::number(platform::lastError()) + " Querying>";
            itemText = card.Name;
        }
        addCardItem(i, "[" + QString::number(i) + "] " + itemText);
    }

    CardNum = first;
    if (first >= 0) {
        CardRadioItems->button(first)->setChecked(true);
        CardRadiosClick();
        MainPages->setCurrentWidget(FunctionSheet);
    } else {
        CardRadiosClick();
        MainPages->setCurrentWidget(SelSheet);
    }
}

void TMainForm::addCardItem(int index, const QString& text) {
    auto* radio = new common::ElidingRadioButton(text, CardRadios);
    radio->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    CardRadioItems->addButton(radio, index);
    CardRadios->layout()->addWidget(radio);
}

void TMainForm::CardRadiosClick() {
    CardNum = CardRadioItems->checkedId();
    if (CardNum < 0) {
        CardNumLabel->clear();
        common::showFitted(CardNameLabel, "<No Card Selected>");
        ForThisSampleLabel->clear();
        CardDIDLabel->clear();
        return;
    }
    const TCardData& card = CardData[static_cast<size_t>(CardNum)];
    common::showFitted(CardNumLabel, "CardNum\r\n" + QString::number(CardNum));
    common::showFitted(CardNameLabel, "Name\r\n" + card.Name, Qt::ElideMiddle);
    common::showFitted(CardDIDLabel, "DeviceID\r\n" + hex4(card.DeviceID));
    common::showFitted(ForThisSampleLabel, card.ForThisSample ? QString() : "Not For This Sample");
}

// The selection page can be left only with a served card selected. Leaving another page is always
// allowed, but first closes the open tool windows: they read CardNum at each access, so one left
// open would move to the next card chosen.
bool TMainForm::MainPagesChanging() {
    if (MainPages->currentWidget() == SelSheet) {
        return CardNum >= 0 && static_cast<size_t>(CardNum) < CardData.size() &&
               CardData[static_cast<size_t>(CardNum)].ForThisSample;
    }
    if (SwitchBoxForm)
        SwitchBoxForm->close();
    if (PulseOutForm)
        PulseOutForm->close();
    if (PulseInForm)
        PulseInForm->close();
    if (EventForm)
        EventForm->close();
    return true;
}

void TMainForm::requestPage(int index) {
    if (index < 0 || index >= MainPages->count() || index == MainPages->currentIndex())
        return;
    if (MainPagesChanging())
        MainPages->setCurrentIndex(index);
}

std::optional<int> TMainForm::pageAfterKey(const QKeyEvent& key, bool onTabBar) const {
    const int current = MainPages->currentIndex();
    const int last = MainPages->count() - 1;
    if (key.modifiers() & Qt::ControlModifier) {
        switch (key.key()) {
            case Qt::Key_Tab:
            case Qt::Key_PageDown:
                return current < last ? current + 1 : 0;
            case Qt::Key_Backtab:
            case Qt::Key_PageUp:
                return current > 0 ? current - 1 : last;
            default:
                return std::nullopt;
        }
    }
    if (!onTabBar)
        return std::nullopt;
    switch (key.key()) {
        case Qt::Key_Left:
        case Qt::Key_Up:
            return current - 1;
        case Qt::Key_Right:
        case Qt::Key_Down:
            return current + 1;
        case Qt::Key_Home:
            return 0;
        case Qt::Key_End:
            return last;
        default:
            return std::nullopt;
    }
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    QTabBar* bar = MainPages->tabBar();
    if (watched != bar && watched != MainPages)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            if (watched != bar)
                break;
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                requestPage(bar->tabAt(mouse->position().toPoint()));
            }
            return true;
        }
        case QEvent::Wheel:
            return watched == bar;
        case QEvent::KeyPress: {
            const auto target = pageAfterKey(*static_cast<QKeyEvent*>(event), watched == bar);
            if (!target)
                break;
            requestPage(*target);
            return true;
        }
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

template <class TForm>
void TMainForm::ShowToolForm(common::ToolWindowRef<TForm>& reference) {
    common::showToolWindow(reference, this);
}

void TMainForm::SwitchBoxButtonClick() {
    ShowToolForm(SwitchBoxForm);
}
void TMainForm::PulseInButtonClick() {
    ShowToolForm(PulseInForm);
}
void TMainForm::PulseOutButtonClick() {
    ShowToolForm(PulseOutForm);
}
void TMainForm::EventCountButtonClick() {
    ShowToolForm(EventForm);
}

}  // namespace portdeck
