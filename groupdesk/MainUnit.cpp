// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// GroupDesk's main window: a button per 8255 group of every suitable card, the log, the 1 ms timer.
#include "MainUnit.h"

#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>

#include <algorithm>
#include <cstring>

#include "GroupUnit.h"
#include "common/CardName.h"
#include "common/DriverStatus.h"
#include "platform/platform.h"
#include "portvx.h"
#include "portvx/registers.h"

namespace groupdesk {

// Finds the installed cards, works out from each device ID how many 8255 groups it has and where
// they lie, and adds a button per group. A click on a button creates that group's window, or
// brings back the one made earlier for the same tag. The 1 ms timer then refreshes the windows in
// GroupForms. TSTModes, GroupForms and the two pictures are program-wide state: the main window
// fills them and clears them in its destructor, so they are valid just while it exists.
std::vector<int32_t> TSTModes;
std::vector<TGroupForm*> GroupForms;
std::unique_ptr<QPixmap> LowBitmap;
std::unique_ptr<QPixmap> HighBitmap;

namespace {

const QColor kImageBackground(192, 192, 192);

QPixmap NewLevelImage() {
    QPixmap image(kLevelImageSize, kLevelImageSize);
    image.fill(kImageBackground);
    return image;
}

// The 3-wide pen straddles the outline by 1.5 on either side, so the ring covers 4 to 20 of the 24
// pixels, the same span as the bars of the other picture.
QPixmap LowLevelImage() {
    QPixmap image = NewLevelImage();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 3));
    painter.drawEllipse(QRectF(5.5, 5.5, 13, 13));
    return image;
}

QPixmap HighLevelImage() {
    QPixmap image = NewLevelImage();
    QPainter painter(&image);
    painter.fillRect(10, 4, 4, 16, Qt::red);
    painter.fillRect(4, 10, 16, 4, Qt::red);
    return image;
}

// The 0x0C40 family carries its group count in bits 5 to 3 of the device ID.
int FamilyGroups(uint32_t deviceId) {
    // The mask leaves out bit 9 and bits 5 to 0, so 0x0E79 belongs to the family as well as
    // 0x0C40, while 0x22C0 gives 0x20C0 and does not.
    if ((deviceId & 0xFDC0) != 0x0C40)
        return 0;
    constexpr std::array<int, 8> groupsByCode{0, 0, 1, 0, 2, 3, 4, 5};
    // For 0x0C78 the code is 7, which gives 5 groups; for 0x0C58 it is 3, which gives none.
    return groupsByCode[(deviceId >> 3) & 7];
}

}  // namespace

// The listed IDs take precedence over the family rule: 0x0C69 would get 3 groups from its code 5
// but has 4 here, and 0x0C40 would get none but has 6. An ID that matches neither ends with 0
// groups, which the caller treats as a card without buttons.
TCardGroups GroupsOfDevice(uint32_t deviceId) {
    switch (deviceId) {
        case 0x0100:
        case 0x2EE0:
            return {1, 0x00, 0};
        case 0x0C40:
            return {6, 0x00, 0};
        case 0x0C69:
        case 0x2C50:
        case 0x2C58:
        case 0x2C70:
            return {4, 0x00, 0};
        case 0x6C90:
        case 0x6C98:
        case 0x6CA0:
        case 0x6CA8:
        case 0x6CA9:
        case 0x6CB0:
        case 0x6CB1:
            return {1, 0x20, 2};
        case 0xECA9:
        case 0xECAA:
            return {1, 0x10, 0};
        case 0xECE9:
            return {1, 0x14, 0};
        default:
            return {FamilyGroups(deviceId), 0x00, 0};
    }
}

QString CardNameOf(const std::array<char, kNameBufferSize>& buffer) {
    return common::cardName(buffer.data(), buffer.size());
}

// Upper case is applied to the hex digits alone, so the closing "h" stays small: offset 0x1C reads
// "1Ch".
QString GroupCaption(const QString& name, int card, int group, uint16_t offset) {
    return name + " @" + QString::number(card) + " Group " + QString::number(group) + ", Base + " +
           QString::number(offset, 16).toUpper() + "h";
}

// The timer has to exist before FormCreate, which starts it once there is a group to serve.
TMainForm::TMainForm(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    LevelImages = {LowLevelImage(), HighLevelImage()};
    ReadTime = new QTimer(this);
    ReadTime->setObjectName("ReadTime");
    ReadTime->setInterval(1);
    ReadTime->setTimerType(Qt::PreciseTimer);
    connect(ReadTime, &QTimer::timeout, this, &TMainForm::ReadTimeTimer);
    CenterOnScreen();
    FormCreate();
}

TMainForm::~TMainForm() {
    ReadTime->stop();
    // The group windows are this window's children and go with it; the program-wide lists
    // must not outlive them.
    for (TGroupForm* form : GroupForms)
        delete form;
    // The forms are already deleted here, so the list must be emptied before anything walks it
    // again. The pictures go last, after the windows that show them.
    GroupForms.clear();
    TSTModes.clear();
    FormDestroy();
}

void TMainForm::CenterOnScreen() {
    if (const QScreen* screen = this->screen()) {
        // size() leaves out the window frame, and availableGeometry leaves out areas such as a
        // task bar, so the client size is centred in the usable part of the screen.
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TMainForm::Log(const QString& line) {
    LogMemo->appendPlainText(line);
}

void TMainForm::FormCreate() {
    LowBitmap = std::make_unique<QPixmap>(LevelImages[0].copy());
    HighBitmap = std::make_unique<QPixmap>(LevelImages[1].copy());

    // A negative count is treated like no cards, which also keeps the conversion to size_t below
    // valid.
    const int count = std::max(GetNumCards(), 0);
    // The error is fetched right after the count, before another driver call can replace it.
    const uint32_t lastError = PortvxGetLastError();
    if (count == 0) {
        Log("No cards found. A card may not be installed (check with portvx-bench status, or for "
            "real cards with lspci -nn, that it shows up without an error), or it may be "
            "installed using a driver other than PORTVX.sys.");
        const QString reason = common::noCardsReason(lastError);
        if (!reason.isEmpty())
            Log(reason);
        return;
    }
    // There is an entry for each card number, even for a card that is skipped below, because
    // TSTModes is indexed by card number and not by button.
    TSTModes.assign(static_cast<size_t>(count), 0);
    GroupButtons.clear();
    for (int card = 0; card < count; ++card) {
        uint32_t deviceId = 0;
        uint32_t nameSize = kNameBufferSize;
        std::array<char, kNameBufferSize> name{};
        if (QueryCardInfo(card, &deviceId, nullptr, &nameSize, name.data()) == 0)
            continue;
        const TCardGroups groups = GroupsOfDevice(deviceId);
        TSTModes[static_cast<size_t>(card)] = groups.TSTMode;
        AddCardGroups(card, CardNameOf(name), groups);
    }

    if (GroupButtons.empty()) {
        Log("No compatible card found.");
        Log("The sample program might not have been updated for your specific device ID.");
        return;
    }
    Log("Each group on each card detected has a button to the right. Click a group button to "
        "start controlling that group.");
    ReadTime->start();
}

TCaptionButton::TCaptionButton(const QString& name, const QString& tail, QWidget* parent)
    : QPushButton(name + tail, parent), name_(name), tail_(tail) {
    setProperty("shownText", ShownText());
}

// Fits the caption into the button's present width in three steps: the whole text, then a
// shortened name with the full tail, then the end of the text alone. The width depends on style,
// font and size, so the result is worked out anew at each paint and resize.
QString TCaptionButton::ShownText() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    const int margin = style()->pixelMetric(QStyle::PM_ButtonMargin, &option, this) / 2;
    const int room = contents.width() - 2 * margin;
    const QFontMetrics metrics = fontMetrics();
    const QString whole = name_ + tail_;
    if (metrics.horizontalAdvance(whole) <= room)
        return whole;
    const int nameRoom = room - metrics.horizontalAdvance(tail_);
    // The name is kept in part if there is room for at least an ellipsis and two pixels more.
    if (nameRoom >= metrics.horizontalAdvance(QString(QChar(0x2026))) + 2)
        return metrics.elidedText(name_, Qt::ElideRight, nameRoom) + tail_;
    // Not even the group part fits whole: its end ("Group g, Base + Xh") shows.
    return metrics.elidedText(whole, Qt::ElideLeft, room);
}

void TCaptionButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Just the drawn text is replaced; text() still returns the whole caption, which the group
    // window takes as its title.
    option.text = ShownText();
    painter.drawControl(QStyle::CE_PushButton, option);
}

void TCaptionButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    setProperty("shownText", ShownText());
}

void TMainForm::AddCardGroups(int card, const QString& name, const TCardGroups& groups) {
    for (int group = 0; group < groups.Groups; ++group) {
        // A group takes four consecutive offsets, three ports and a control register, so group 2
        // of a card starting at 0x00 lies at 0x08.
        const auto offset = static_cast<uint16_t>(groups.GroupOffset + 4 * group);
        const QString caption = GroupCaption(name, card, group, offset);
        auto* button =
            new TCaptionButton(name, GroupCaption(QString(), card, group, offset), GroupButtonList);
        button->setToolTip(caption);
        button->setObjectName("GroupButton" + QString::number(GroupButtons.size()));
        // The tag is the button's index in GroupButtons. It equals the size before the push_back
        // below, so the two must stay in this order.
        platform::setTag(button, static_cast<int>(GroupButtons.size()));
        // With the Ignored policy a long caption does not widen the list; the button takes the
        // width it is given and elides its text.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        connect(button, &QPushButton::clicked, this,
                [this, button] { NewGroupButtonClick(button); });
        // Before the closing spacer: the buttons stand one below the other from the top.
        GroupButtonLayout->insertWidget(GroupButtonLayout->count() - 1, button);
        GroupButtons.push_back({button, card, offset});
    }
}

// One window exists per tag. A hidden one is found here too and is shown with its state kept,
// without writing to the card.
void TMainForm::NewGroupButtonClick(QPushButton* button) {
    const int tag = platform::tag(button);
    for (TGroupForm* form : GroupForms) {
        if (platform::tag(form) == tag) {
            form->show();
            form->raise();
            form->activateWindow();
            return;
        }
    }
    if (tag < 0 || static_cast<size_t>(tag) >= GroupButtons.size())
        return;
    const TGroupButton& group = GroupButtons[static_cast<size_t>(tag)];
    auto* form = new TGroupForm(this);
    GroupForms.push_back(form);
    platform::setTag(form, tag);
    form->setWindowTitle(button->text());
    // Card and offset must be set before the control write and the first refresh, which work on
    // the group they name.
    form->CardNum = group.CardNum;
    form->BaseOffset = group.BaseOffset;
    form->UpdateTSTCheck();
    // Starts the group with all of its ports as inputs. For base offset 4 the control byte goes to
    // offset 7.
    RelOutPortB(form->CardNum, form->BaseOffset + PORTVX_8255_CONTROL, PORTVX_8255_ALL_INPUTS);
    form->RefreshLevels();
    form->show();
}

// Closed windows are refreshed as well, since closing hides them and leaves them in GroupForms.
void TMainForm::ReadTimeTimer() {
    for (TGroupForm* form : GroupForms)
        form->RefreshLevels();
}

void TMainForm::FormDestroy() {
    LowBitmap.reset();
    HighBitmap.reset();
}

}  // namespace groupdesk
