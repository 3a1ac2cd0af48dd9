// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// One 8255 group: its model (reading, single bits, directions kept with their levels) and frame.
#include "An8255Frame.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QTransform>

#include <algorithm>

#include "common/TextFit.h"
#include "platform/platform.h"
#include "portvx.h"
#include "portvx/registers.h"

namespace ppiboard {

namespace {

constexpr int kBits = 24;
constexpr uint32_t kPortBits = (1u << kBits) - 1;
constexpr int kFramePixels = 11;
constexpr int kCaptionPixels = 13;
constexpr QColor kLampOn{0x00, 0x80, 0x00};
// An off lamp is the same lamp unlit: filled, dark, its "0" light enough to read at a glance
// (a contrast of about 10:1, where a grey "0" on the grey fill had 4:1).
constexpr QColor kLampOff{0x38, 0x44, 0x38};
constexpr QColor kLampOnText{0xFF, 0xFF, 0xFF};
constexpr QColor kLampOffText{0xE6, 0xEC, 0xE6};
constexpr int kLampCorner = 4;  // radius of the 8 x 8 corner ellipse
const QString kLampOnLabel = QStringLiteral("1");
const QString kLampOffLabel = QStringLiteral("0");

}  // namespace

QFont DesignFont(int pixels, bool bold) {
    QFont font = QApplication::font();
    if (const auto system = platform::systemMessageFont())
        font.setFamily(system->faceName);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QString Hex(uint32_t value, int digits) {
    return QString("%1").arg(value, digits, 16, QChar('0')).toUpper();
}

// The direction mask's bits are the parts in the order of the header's input mask.
uint8_t ControlByteOf(uint8_t directionMask) {
    return portvx_8255_control_byte(~directionMask & PORTVX_8255_ALL_IN);
}

// ---- group model -----------------------------------------------------------------------------

// A data byte written here would drive Port A's lines wherever Port A is an output, so making
// the object writes nothing; FirstRegByte only records the mode-0 byte.
TDIO8255Data::TDIO8255Data(uint8_t cardNum, uint8_t group) : CardNum(cardNum), Group(group) {}

void TDIO8255Data::SetFirstRegByte(uint8_t value) {
    FirstRegByte = value;
    RelOutPortB(CardNum, PORTVX_8255_GROUP_SIZE * Group, value);
}

TDIO8255::TDIO8255(uint8_t cardNum, uint8_t group)
    : CardNum(cardNum), Group(group), Data(std::make_unique<TDIO8255Data>(cardNum, group)) {
    const unsigned inputs = portvx_8255_inputs(ReadPort(PORTVX_8255_CONTROL));
    for (int port = 0; port < 4; ++port)
        Outputs[port] = (inputs & (1u << port)) == 0;
    ApplyDirections();
}

uint8_t TDIO8255::ReadPort(int port) const {
    return static_cast<uint8_t>(RelInPortB(CardNum, Offset(port)));
}

void TDIO8255::WritePort(int port, uint8_t value) {
    RelOutPortB(CardNum, Offset(port), value);
}

void TDIO8255::SetBit(int bit) {
    ChangeBit(bit, true);
}

void TDIO8255::ClearBit(int bit) {
    ChangeBit(bit, false);
}

// The port's byte as the card shows it now, not a stored copy: the other seven bits go back as
// read.
void TDIO8255::ChangeBit(int bit, bool high) {
    if (bit < 0 || bit >= kBits)
        return;
    const int port = bit >> 3;
    const auto mask = static_cast<uint8_t>(1u << (bit & 7));
    const uint8_t value = ReadPort(port);
    WritePort(port,
              high ? static_cast<uint8_t>(value | mask) : static_cast<uint8_t>(value & ~mask));
}

uint32_t TDIO8255::ReadAll() const {
    return RelInPortL(CardNum, PORTVX_8255_GROUP_SIZE * Group) & kPortBits;
}

void TDIO8255::Refresh() {
    Data->Reading = ReadAll();
}

void TDIO8255::WriteAll(uint32_t value) {
    RelOutPort(CardNum, PORTVX_8255_GROUP_SIZE * Group, value & 0xFFFF);
    RelOutPortB(CardNum, PORTVX_8255_GROUP_SIZE * Group + PORTVX_8255_PORT_C, (value >> 16) & 0xFF);
}

void TDIO8255::WriteControl(uint8_t directionMask) {
    RelOutPortB(CardNum, PORTVX_8255_GROUP_SIZE * Group + PORTVX_8255_CONTROL,
                ControlByteOf(directionMask));
}

uint8_t TDIO8255::DirectionMask() const {
    uint8_t mask = 0;
    for (int port = 0; port < 4; ++port) {
        if (Outputs[port])
            mask |= static_cast<uint8_t>(1u << port);
    }
    return mask;
}

// Writing a mode byte clears the 8255's output latches. The levels written back afterwards are
// read right before, so a bit set or cleared since the last refresh keeps its level and the
// outputs keep driving what they drove.
void TDIO8255::ApplyDirections() {
    Refresh();
    WriteControl(DirectionMask());
    WriteAll(Data->Reading);
}

// ---- lamp board ------------------------------------------------------------------------------

TLampBoard::TLampBoard(QWidget* frame, const std::array<TPaintBox*, 24>& lamps)
    : QWidget(frame), lamps_(lamps) {
    setObjectName("LampBoard");
    setGeometry(frame->rect());
    QRegion lampsRegion;
    for (size_t bit = 0; bit < lamps_.size(); ++bit) {
        TPaintBox* lamp = lamps_[bit];
        places_[bit] = QRect(lamp->mapTo(frame, QPoint(0, 0)), lamp->size());
        lampsRegion += places_[bit];
        lamp->hide();
    }
    setMask(lampsRegion);
    // Every lamp paints its whole box, so nothing beneath needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    raise();
}

// Each update costs Qt a union with the board's dirty region and a posted request: the lamps of
// a column that changed together are asked for as one rectangle, so a group whose lamps all
// changed costs four updates, not 24.
void TLampBoard::UpdateLamps(uint32_t bits) {
    QRect column;
    for (size_t bit = 0; bit < places_.size(); ++bit) {
        if ((bits & (1u << bit)) == 0)
            continue;
        const QRect& place = places_[bit];
        if (ContinuesDown(column, place)) {
            column |= place;
            continue;
        }
        if (!column.isNull())
            update(column);
        column = place;
    }
    if (!column.isNull())
        update(column);
}

// Whether `place` lies right below (or overlapping) the bottom of `column`, as wide as it: their
// union is then exactly the two.
bool TLampBoard::ContinuesDown(const QRect& column, const QRect& place) {
    return !column.isNull() && place.left() == column.left() && place.width() == column.width() &&
           place.top() > column.top() && place.top() <= column.bottom() + 1;
}

// The region of a paint where several lamps changed is made of several rectangles, and Qt's
// raster painter copies a picture through such a clip span by span; clipped to one rectangle
// it copies the picture's lines whole, about ten times faster. A lamp is clipped to the
// region's rectangle that holds it (a column of lamps that changed together), else to itself;
// setting a clip costs about two copies of a lamp, so lamps that share one set it once.
void TLampBoard::paintEvent(QPaintEvent* event) {
    const QRegion& region = event->region();
    const uint32_t lampsToPaint = LampsIn(region);
    QPainter painter(this);
    QRect clip;
    for (size_t bit = 0; bit < lamps_.size(); ++bit) {
        if ((lampsToPaint & (1u << bit)) == 0)
            continue;
        const QRect& place = places_[bit];
        if (!clip.contains(place)) {
            clip = ClipFor(region, place);
            painter.resetTransform();
            painter.setClipRect(clip, Qt::ReplaceClip);
        }
        painter.setTransform(QTransform::fromTranslate(place.x(), place.y()));
        lamps_[bit]->PaintOn(&painter);
    }
}

// The lamps that meet the region (bit n = lamp n). The paint of each reads its box, which a
// refresh that changes every lamp finds out of the cache: asked for here all at once, the boxes
// arrive together instead of one after the other (a tenth of such a refresh).
uint32_t TLampBoard::LampsIn(const QRegion& region) const {
    uint32_t lamps = 0;
    for (size_t bit = 0; bit < places_.size(); ++bit) {
        if (region.intersects(places_[bit])) {
            lamps |= 1u << bit;
            __builtin_prefetch(&lamps_[bit]->OnPaint);
        }
    }
    return lamps;
}

// The rectangle of the region that holds the whole place, else the place itself: Qt clips to the
// region besides, so a place only partly in it is painted only there.
QRect TLampBoard::ClipFor(const QRegion& region, const QRect& place) {
    for (const QRect& part : region) {
        if (part.contains(place))
            return part;
    }
    return place;
}

// ---- group frame -----------------------------------------------------------------------------

TOne8255Frame::TOne8255Frame(QWidget* owner, uint8_t cardNum, uint8_t group) : QFrame(owner) {
    setupUi(this);
    setFont(DesignFont(kFramePixels));
    lGroupCaption->setFont(DesignFont(kCaptionPixels, true));
    QPalette infoBackground = palette();
    infoBackground.setColor(QPalette::Window, infoBackground.color(QPalette::ToolTipBase));
    setPalette(infoBackground);
    // The design's places and sizes are kept; where the design face's texts do not fit them
    // (a wide default face), the face's condensed width is taken.
    if (!common::textsFit(this)) {
        QFont condensed = font();
        condensed.setStretch(QFont::SemiCondensed);
        setFont(condensed);
        QFont caption = lGroupCaption->font();
        caption.setStretch(QFont::SemiCondensed);
        lGroupCaption->setFont(caption);
    }
    common::growToFitTexts(this);
    for (int bit = 0; bit < kBits; ++bit)
        lamps_[bit] = findChild<TPaintBox*>("BitLamp" + QString::number(bit));
    ConnectControls();

    Group8255 = std::make_unique<TDIO8255>(cardNum, group);
    ShowDirections();
}

TOne8255Frame::~TOne8255Frame() {
    Group8255.reset();
}

void TOne8255Frame::ConnectControls() {
    for (QPushButton* button : findChildren<QPushButton*>()) {
        if (button->objectName().startsWith("SetBitButton"))
            connect(button, &QPushButton::clicked, this, &TOne8255Frame::SetBitHigh);
        else if (button->objectName().startsWith("ClearBitButton"))
            connect(button, &QPushButton::clicked, this, &TOne8255Frame::SetBitLow);
    }
    for (int port = 0; port < 4; ++port) {
        const auto [output, input] = DirectionButtons(port);
        connect(output, &QAbstractButton::clicked, this, &TOne8255Frame::OutputButtonClick);
        connect(input, &QAbstractButton::clicked, this, &TOne8255Frame::InputButtonClick);
    }
    for (TPaintBox* lamp : lamps_) {
        lamp->setAttribute(Qt::WA_OpaquePaintEvent);
        lamp->installEventFilter(this);
        lamp->OnPaint = [this](TPaintBox* box) { bitPaint(box); };
    }
    lampBoard_ = new TLampBoard(this, lamps_);
}

std::pair<QAbstractButton*, QAbstractButton*> TOne8255Frame::DirectionButtons(int port) const {
    switch (port) {
        case kPortA:
            return {OutputButtonA, InputButtonA};
        case kPortB:
            return {OutputButtonB, InputButtonB};
        case kPortCLo:
            return {OutputButtonCLo, InputButtonCLo};
        default:
            return {OutputButtonCHi, InputButtonCHi};
    }
}

// Each pair shows the direction the group object read back, so a port that drives its lines
// never shows "Set As Input" down.
void TOne8255Frame::ShowDirections() {
    for (int port = 0; port < 4; ++port) {
        const auto [output, input] = DirectionButtons(port);
        (Group8255->Outputs[port] ? output : input)->setChecked(true);
    }
}

// A lamp is asked to repaint only when the bit it shows differs from the reading; Qt paints the
// lamps asked for together at the next paint pass.
void TOne8255Frame::RefreshBits() {
    Group8255->Refresh();
    const uint32_t changed = Group8255->Data->Reading ^ shownBits_;
    if (changed != 0)
        lampBoard_->UpdateLamps(changed);
}

void TOne8255Frame::SetBitHigh() {
    Group8255->SetBit(platform::tag(sender()));
}

void TOne8255Frame::SetBitLow() {
    Group8255->ClearBit(platform::tag(sender()));
}

void TOne8255Frame::OutputButtonClick() {
    SetDirection(true);
}

void TOne8255Frame::InputButtonClick() {
    SetDirection(false);
}

// Every click re-applies, also on a button that is already down.
void TOne8255Frame::SetDirection(bool output) {
    Group8255->Outputs[platform::tag(sender()) & 3] = output;
    Group8255->ApplyDirections();
}

void TOne8255Frame::bitPaint(TPaintBox* sender) {
    DoBitPaint(sender);
}

// A lamp's bit is its place among the lamps, taken by name (the number its tag repeats): reading
// the tag, a property looked up by its name, would cost more than the rest of the lamp's paint.
int TOne8255Frame::BitOf(const TPaintBox* box) const {
    const auto found = std::find(lamps_.begin(), lamps_.end(), box);
    return found != lamps_.end() ? static_cast<int>(found - lamps_.begin())
                                 : platform::tag(box) & 31;
}

void TOne8255Frame::DoBitPaint(TPaintBox* box) {
    const uint32_t mask = 1u << BitOf(box);
    if (Group8255 && (Group8255->Data->Reading & mask)) {
        shownBits_ |= mask;
        bitPaintOn(box);
    } else {
        shownBits_ &= ~mask;
        bitPaintOff(box);
    }
}

// The brushes and texts are made once: a painter given the brush it has already changes nothing,
// and a text made from a C string would be converted anew on every paint.
void TOne8255Frame::bitPaintOn(TPaintBox* box) {
    static const QBrush on(kLampOn);
    box->Canvas()->setBrush(on);
    bitPaintCore(box, kLampOnLabel);
}

void TOne8255Frame::bitPaintOff(TPaintBox* box) {
    static const QBrush off(kLampOff);
    box->Canvas()->setBrush(off);
    bitPaintCore(box, kLampOffLabel);
}

// Always the whole lamp, background included, so that a lamp paints opaquely and Qt paints
// nothing beneath it. The picture of each look is drawn once and kept: a refresh that changes
// every lamp of every card then costs one copy of a small picture per lamp. The box's font and
// palette are compared with the picture's only while the box is not known to have them (see
// eventFilter): reading them reaches into the box's private data, a cache miss on every lamp of
// a refresh that changes them all.
void TOne8255Frame::bitPaintCore(TPaintBox* box, const QString& text) {
    QPainter& canvas = *box->Canvas();
    TLampPicture& picture = lampPictures_[text == kLampOnLabel ? 1 : 0];
    const uint32_t lamp = 1u << BitOf(box);
    const qreal pixelRatio = PixelRatioOf(canvas);
    const bool boxKnown = (picture.LampsOfLook & lamp) != 0;
    if (!boxKnown || !picture.Look.Paints(text, canvas.brush(), pixelRatio)) {
        if (!picture.Look.IsOf(*box, text, canvas.brush(), pixelRatio)) {
            picture.Look = TLampLook::Of(*box, text, canvas.brush(), pixelRatio);
            picture.Picture = DrawLamp(picture.Look);
            picture.LampsOfLook = 0;
        }
        picture.LampsOfLook |= lamp;
    }
    canvas.drawPixmap(0, 0, picture.Picture);
}

// A box's font and palette change with its own or with a parent's, and the box is told so even
// while hidden. Its size is not watched: the lamps keep the places and sizes they had when the
// board took them.
bool TOne8255Frame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
        for (TLampPicture& picture : lampPictures_)
            picture.LampsOfLook = 0;
    }
    return QFrame::eventFilter(watched, event);
}

// The picture is copied at the resolution of the surface painted on (the window's backing store,
// or the picture of a grab). Asking the lamp box instead walks up all its parents to the screen
// on every lamp painted, which cost more than the copy.
qreal TOne8255Frame::PixelRatioOf(QPainter& canvas) {
    return canvas.paintEngine()->paintDevice()->devicePixelRatio();
}

TLampLook TLampLook::Of(const QWidget& box, const QString& text, const QBrush& fill,
                        qreal pixelRatio) {
    return {text,
            fill,
            box.palette().color(QPalette::Dark),
            box.palette().color(QPalette::Window),
            box.font(),
            box.size(),
            pixelRatio};
}

bool TLampLook::IsOf(const QWidget& box, const QString& text, const QBrush& fill,
                     qreal pixelRatio) const {
    const QPalette& palette = box.palette();
    return Paints(text, fill, pixelRatio) && Outline == palette.color(QPalette::Dark) &&
           Background == palette.color(QPalette::Window) && Font == box.font() &&
           Size == box.size();
}

bool TLampLook::Paints(const QString& text, const QBrush& fill, qreal pixelRatio) const {
    return Text == text && Fill == fill && PixelRatio == pixelRatio;
}

QPixmap TOne8255Frame::DrawLamp(const TLampLook& look) {
    QPixmap picture(look.Size * look.PixelRatio);
    picture.setDevicePixelRatio(look.PixelRatio);
    picture.fill(look.Background);
    QPainter canvas(&picture);
    canvas.setFont(look.Font);
    canvas.setBrush(look.Fill);
    const int x1 = 1;
    const int y1 = 1;
    const int x2 = look.Size.width() - 1;
    const int y2 = look.Size.height() - 1;
    const int cx = (x1 + x2) / 2;
    const int cy = (y1 + y2) / 2;
    const QFontMetrics metrics(look.Font);
    const int w = metrics.horizontalAdvance(look.Text);
    const int h = metrics.height();

    canvas.setPen(look.Outline);
    // The outline covers pixels x1 .. x2 - 1, as the designed rectangle's right and bottom edges
    // lie outside it.
    canvas.drawRoundedRect(QRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1), kLampCorner, kLampCorner);
    canvas.setPen(look.Text == kLampOnLabel ? kLampOnText : kLampOffText);
    if (look.Fill.style() != Qt::NoBrush) {
        canvas.setBackground(look.Fill);
        canvas.setBackgroundMode(Qt::OpaqueMode);
    }
    canvas.drawText(QRect(cx - w / 2 + 1, cy - h / 2 - 1, w, h), Qt::AlignLeft | Qt::AlignTop,
                    look.Text);
    return picture;
}

}  // namespace ppiboard
