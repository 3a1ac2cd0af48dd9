// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// One 8255 group of one card: its model (the reading, setting single bits, re-programming the
// port directions without losing the output levels) and the frame that shows and drives it.
#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QFrame>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>

#include "PaintBox.h"
#include "portvx/registers.h"
#include "ui_An8255Frame.h"

class QAbstractButton;
class QPainter;

namespace ppiboard {

// ---- shared by the program's units -----------------------------------------------------------

// The designed face at a character height of `pixels`: the system's general face stands in for
// the designed one.
QFont DesignFont(int pixels, bool bold = false);
// Upper-case hexadecimal with at least `digits` digits.
QString Hex(uint32_t value, int digits);

// ---- group model -----------------------------------------------------------------------------

// Port numbers of the direction mask and of Outputs.
enum : int { kPortA = 0, kPortB = 1, kPortCLo = 2, kPortCHi = 3 };

// The control byte that sets these directions (mode 0): bit p of the mask set = port p output.
uint8_t ControlByteOf(uint8_t directionMask);

class TDIO8255Data {
  public:
    TDIO8255Data(uint8_t cardNum, uint8_t group);

    // Stores the byte and writes it to the group's first register (Port A).
    void SetFirstRegByte(uint8_t value);

    uint8_t CardNum;
    uint8_t Group;
    // Bits 0-7 Port A, 8-15 Port B, 16-23 Port C; bits 24-31 always 0.
    uint32_t Reading = 0;
    uint8_t FirstRegByte = 0x80;
};

class TDIO8255 {
  public:
    // Reads the control register back and re-programs the same directions, keeping the levels
    // the outputs drive.
    TDIO8255(uint8_t cardNum, uint8_t group);

    uint8_t ReadPort(int port) const;
    void WritePort(int port, uint8_t value);
    void SetBit(int bit);
    void ClearBit(int bit);
    // The three ports in one 32-bit read; the control register's byte is masked off.
    uint32_t ReadAll() const;
    void Refresh();
    void WriteAll(uint32_t value);
    void WriteControl(uint8_t directionMask);
    // Writes the control byte of Outputs, then the levels the group shows at this moment.
    void ApplyDirections();
    uint8_t DirectionMask() const;

    uint8_t CardNum;
    uint8_t Group;
    std::array<bool, 4> Outputs{};  // index kPortA .. kPortCHi; true = output
    std::unique_ptr<TDIO8255Data> Data;

  private:
    uint32_t Offset(int port) const {
        return PORTVX_8255_GROUP_SIZE * Group + static_cast<uint32_t>(port & 3);
    }
    void ChangeBit(int bit, bool high);
};

// ---- group frame -----------------------------------------------------------------------------

// What a lamp's picture depends on.
struct TLampLook {
    QString Text;
    QBrush Fill;
    QColor Outline;
    QColor Background;
    QFont Font;
    QSize Size;
    qreal PixelRatio = 1;

    // The look of `box` painted with `fill` and `text` at `pixelRatio`.
    static TLampLook Of(const QWidget& box, const QString& text, const QBrush& fill,
                        qreal pixelRatio);
    // Whether this is that look, compared in place: copying the box's font and palette into a
    // look to compare would cost more than the lamp's copy.
    bool IsOf(const QWidget& box, const QString& text, const QBrush& fill, qreal pixelRatio) const;
    // Whether the parts of the look that do not come from the box are these.
    bool Paints(const QString& text, const QBrush& fill, qreal pixelRatio) const;
};

struct TLampPicture {
    TLampLook Look;
    QPixmap Picture;
    // The lamps (bit n = lamp n) whose box was found to have this look, with neither its font
    // nor its palette changed since.
    uint32_t LampsOfLook = 0;
};

// The 24 lamps of a group, drawn by one widget over the group frame: a refresh that changes
// every lamp costs one paint of the group, not 24. The designed lamp boxes stay, hidden, as the
// lamps' places, names and tags; each lamp is drawn by its box's paint handler on this widget's
// painter. Only the lamps are part of it (its mask), and the mouse passes through it to what
// lies beneath.
class TLampBoard : public QWidget {
    Q_OBJECT
  public:
    TLampBoard(QWidget* frame, const std::array<TPaintBox*, 24>& lamps);

    // Asks for the lamps of these bits (bit n = lamp n) to be drawn again at the next paint.
    void UpdateLamps(uint32_t bits);
    QRect LampRect(int bit) const { return places_[static_cast<size_t>(bit)]; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    static bool ContinuesDown(const QRect& column, const QRect& place);
    uint32_t LampsIn(const QRegion& region) const;
    static QRect ClipFor(const QRegion& region, const QRect& place);

    std::array<TPaintBox*, 24> lamps_;
    std::array<QRect, 24> places_;
};

// The panel of one group: 24 lamps with a "1" and a "0" button each, and an output/input pair of
// buttons per port.
class TOne8255Frame : public QFrame, public Ui::TOne8255Frame {
    Q_OBJECT
  public:
    TOne8255Frame(QWidget* owner, uint8_t cardNum, uint8_t group);
    ~TOne8255Frame() override;

    // Re-reads the group and redraws the lamps that show another bit than the reading's.
    void RefreshBits();

    void SetBitHigh();
    void SetBitLow();
    void OutputButtonClick();
    void InputButtonClick();
    void bitPaint(TPaintBox* sender);
    void DoBitPaint(TPaintBox* box);
    void bitPaintOn(TPaintBox* box);
    void bitPaintOff(TPaintBox* box);
    void bitPaintCore(TPaintBox* box, const QString& text);

    // The lamp of each bit, index = bit number.
    const std::array<TPaintBox*, 24>& Lamps() const { return lamps_; }
    // The widget that draws them.
    TLampBoard* LampBoard() const { return lampBoard_; }
    // The "Set as Output" (first) and "Set As Input" (second) button of each port.
    std::pair<QAbstractButton*, QAbstractButton*> DirectionButtons(int port) const;

    std::unique_ptr<TDIO8255> Group8255;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    static QPixmap DrawLamp(const TLampLook& look);
    int BitOf(const TPaintBox* box) const;
    static qreal PixelRatioOf(QPainter& canvas);
    void ConnectControls();
    void ShowDirections();
    void SetDirection(bool output);

    std::array<TPaintBox*, 24> lamps_{};
    TLampBoard* lampBoard_ = nullptr;
    // The lamp "0" and the lamp "1" as last drawn.
    std::array<TLampPicture, 2> lampPictures_;
    // The bits the lamps showed when they were last painted.
    uint32_t shownBits_ = 0;
};

}  // namespace ppiboard
