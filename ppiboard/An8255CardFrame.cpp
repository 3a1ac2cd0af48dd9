// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// One card's frame: its name and configuration above its group frames, dragged out and put back.
#include "An8255CardFrame.h"

#include <QApplication>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <array>
#include <cstring>
#include <exception>

#include "common/CardName.h"
#include "common/TextFit.h"
#include "common/ToolWindow.h"
#include "platform/platform.h"
#include "portvx.h"

namespace ppiboard {

std::function<void(int card, int group)> BeforeFrameDesign;

namespace {

constexpr int kNameBufferBytes = 260;
constexpr int kFramePixels = 11;
constexpr int kGroupGap = 4;
// Twice (2 x bevel width + border width + 4) of the design: bevel 1, border 0.
constexpr int kPanelEdges = 12;

void RunBeforeFrameDesign(int card, int group) {
    if (BeforeFrameDesign)
        BeforeFrameDesign(card, group);
}

}  // namespace

int GroupCountOf(uint32_t deviceId) {
    if (deviceId == kChangeOfStateDio)
        return 1;
    return GroupTable[(deviceId >> 3) & 7];
}

QString ConfigTextOf(int groupCount) {
    switch (groupCount) {
        case 1:
            return "24 DIO bits (1 50-Pin connector)";
        case 2:
            return "48 DIO bits (2 50-Pin connectors)";
        case 3:
            return "72 DIO bits (3 50-Pin connectors)";
        case 4:
            return "96 DIO bits (4 50-Pin connectors)";
        case 5:
            return "120 DIO bits (5 50-Pin connectors)";
        default:
            return "Unknown DIO configuration, Might not be for this sample";
    }
}

QString NameFromBuffer(const char* buffer, size_t size) {
    return common::cardName(buffer, size);
}

TOne8255CardFrame::TOne8255CardFrame(int card, int left, int top, int tag,
                                     const QString& namePrefix, QWidget* parent)
    : QFrame(parent), CardNumber(card) {
    RunBeforeFrameDesign(card, -1);
    setupUi(this);
    setObjectName(namePrefix + Hex(static_cast<uint32_t>(card), 2));
    setFont(DesignFont(kFramePixels));
    ACardDescriptionLabel->setFont(DesignFont(kFramePixels, true));
    ACardPanel->installEventFilter(this);

    NameText = namePrefix + Hex(static_cast<uint32_t>(card), 2);
    setVisible(true);
    move(left, top);
    platform::setTag(this, tag);

    QueryCard(card);
    GroupCount = GroupCountOf(DeviceID);
    ConfigText = ConfigTextOf(GroupCount);
    if (GroupCount > 0) {
        BuildGroups(card);
    } else {
        // No group frames: the card's identity, in a frame wide enough to read it (a long name
        // is elided, whole in the tool tip).
        ACardDescriptionLabel->setText(ConfigText + "\n(CardNum is " + QString::number(card) + ")");
        resize(std::max(width(), ACardDescriptionLabel->sizeHint().width() + kPanelEdges),
               height());
        ShowName();
    }
}

// A failed query leaves the prefix text and device ID 0, which no group table entry serves. A
// card whose driver gives no name keeps the prefix text as its name.
void TOne8255CardFrame::QueryCard(int card) {
    std::array<char, kNameBufferBytes> name{};
    const QByteArray prefix = NameText.toLatin1();
    std::memcpy(name.data(), prefix.constData(),
                std::min<size_t>(static_cast<size_t>(prefix.size()), name.size() - 1));
    uint32_t nameSize = kNameBufferBytes;
    uint32_t deviceId = 0;
    if (QueryCardInfo(card, &deviceId, nullptr, &nameSize, name.data()) != 0) {
        DeviceID = deviceId;
        const QString delivered = NameFromBuffer(name.data(), name.size());
        if (!delivered.isEmpty())
            NameText = delivered;
    } else {
        DeviceID = 0;
    }
}

bool TOne8255CardFrame::BuildGroups(int card) {
    GroupFrames.clear();
    int groupsWidth = 0;
    bool complete = true;
    try {
        for (int group = 0; group < GroupCount; ++group) {
            TOne8255Frame* frame = AddGroupFrame(card, group, groupsWidth, 0);
            GroupFrames.push_back(frame);
            groupsWidth += frame->width() + kGroupGap;
        }
    } catch (const std::exception&) {
        complete = false;
    }
    SizeToGroups(groupsWidth);
    return complete;
}

void TOne8255CardFrame::SizeToGroups(int groupsWidth) {
    const int groupsHeight = GroupFrames.empty() ? 0 : GroupFrames.front()->height();
    resize(groupsWidth + kPanelEdges, CardInfoPanel->height() + groupsHeight + kPanelEdges);
    ShowName();
}

// The name, configuration and card number; a name wider than the card is elided in the middle
// (both ends of a model name say something), whole in the tool tip.
void TOne8255CardFrame::ShowName() {
    common::showElided(
        ACardDescriptionLabel,
        NameText + "\n" + ConfigText + "\n(CardNum is " + QString::number(CardNumber) + ")",
        Qt::ElideMiddle, width() - kPanelEdges);
}

TOne8255Frame* TOne8255CardFrame::AddGroupFrame(int card, int group, int left, int top) {
    RunBeforeFrameDesign(card, group);
    auto* frame =
        new TOne8255Frame(Cards8255Panel, static_cast<uint8_t>(card), static_cast<uint8_t>(group));
    frame->setVisible(true);
    frame->move(left, top);
    platform::setTag(frame, group);
    frame->lGroupCaption->setText("Group #" + QString::number(group));
    common::growToFitTexts(frame->lGroupCaption);
    frame->setObjectName("One8255Frame" + Hex(static_cast<uint32_t>(card), 2) +
                         Hex(static_cast<uint32_t>(group), 4));
    return frame;
}

// ---- dragging the card's panel out and back --------------------------------------------------

bool TOne8255CardFrame::IsFloating() const {
    return floating_ && ACardPanel->parentWidget() == floating_;
}

void TOne8255CardFrame::FloatCardPanel(const QPoint& topLeft) {
    if (IsFloating())
        return;
    if (!floating_) {
        // Closing the window puts the panel back; the window is kept for the next time.
        floating_ = new common::ToolWindow(this, common::ClosePolicy::DockBack,
                                           common::WindowFont::Application);
        floating_->setDockBack([this] { DockCardPanel(); });
        auto* layout = new QVBoxLayout(floating_);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    const QSize size = ACardPanel->size();
    floating_->layout()->addWidget(ACardPanel);
    floating_->setWindowTitle(NameText);
    floating_->setFont(font());
    floating_->resize(size);
    floating_->move(topLeft);
    floating_->show();
}

void TOne8255CardFrame::DockCardPanel() {
    if (!IsFloating())
        return;
    layout()->addWidget(ACardPanel);
    ACardPanel->show();
    floating_->hide();
}

bool TOne8255CardFrame::eventFilter(QObject* watched, QEvent* event) {
    if (following_ && FollowMouse(event))
        return true;
    if (watched == ACardPanel && HandlePanelMouse(event))
        return true;
    return QFrame::eventFilter(watched, event);
}

// The title area: the card's name and configuration above the groups.
bool TOne8255CardFrame::InTitleArea(const QPoint& panelPosition) const {
    return CardInfoPanel->geometry().contains(panelPosition);
}

// A press on the title area and a move of the drag distance drag the panel out; the window
// follows the mouse and lands where the button is let go. A double-click on the title area
// floats or docks the panel. Presses, moves and double-clicks elsewhere (on the lamps, the
// labels, between the groups) do nothing here.
bool TOne8255CardFrame::HandlePanelMouse(QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint at = mouse->position().toPoint();
            dragArmed_ = mouse->button() == Qt::LeftButton && !IsFloating() && InTitleArea(at);
            dragStart_ = mouse->globalPosition().toPoint();
            grabOffset_ = at;
            return false;
        }
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint here = mouse->globalPosition().toPoint();
            if (!dragArmed_ || !(mouse->buttons() & Qt::LeftButton) ||
                (here - dragStart_).manhattanLength() < QApplication::startDragDistance()) {
                return false;
            }
            dragArmed_ = false;
            FloatCardPanel(here - grabOffset_);
            StartFollowing();
            return true;
        }
        case QEvent::MouseButtonRelease:
            dragArmed_ = false;
            return false;
        case QEvent::MouseButtonDblClick: {
            dragArmed_ = false;
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (!InTitleArea(mouse->position().toPoint()))
                return false;
            if (IsFloating())
                DockCardPanel();
            else
                FloatCardPanel(ACardPanel->mapToGlobal(QPoint(0, 0)));
            return true;
        }
        default:
            return false;
    }
}

// While the button is held after the panel floated, every mouse event of the program moves the
// window: the panel changed windows under the mouse, so its events may reach any widget.
void TOne8255CardFrame::StartFollowing() {
    following_ = true;
    qApp->installEventFilter(this);
}

bool TOne8255CardFrame::FollowMouse(QEvent* event) {
    if (event->type() != QEvent::MouseMove && event->type() != QEvent::MouseButtonRelease)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (floating_)
        floating_->move(mouse->globalPosition().toPoint() - grabOffset_);
    if (event->type() == QEvent::MouseButtonRelease || !(mouse->buttons() & Qt::LeftButton))
        StopFollowing();
    return true;
}

void TOne8255CardFrame::StopFollowing() {
    following_ = false;
    qApp->removeEventFilter(this);
}

}  // namespace ppiboard
