// The switch box: directions of the selected card's 8255 group 0, the state of its 24 lines ten
// times a second, and switches for single output lines.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>

class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTimer;

namespace portdeck {

struct TBitRow {
    QPushButton* HighButton = nullptr;
    QPushButton* LowButton = nullptr;
    QLabel* StateLabel = nullptr;
};

// A tool window owned by the main window; closing it empties SwitchBoxForm and frees it.
class TSwitchBoxForm : public QWidget {
    Q_OBJECT
  public:
    explicit TSwitchBoxForm(QWidget* owner);
    ~TSwitchBoxForm() override;

    QGroupBox* PortAGroup = nullptr;
    QGroupBox* PortBGroup = nullptr;
    QGroupBox* PortCGroup = nullptr;
    QGroupBox* PortCHiGroup = nullptr;
    QGroupBox* PortCLoGroup = nullptr;
    QRadioButton* InputRadioA = nullptr;
    QRadioButton* OutputRadioA = nullptr;
    QRadioButton* InputRadioB = nullptr;
    QRadioButton* OutputRadioB = nullptr;
    QRadioButton* InputRadioCHi = nullptr;
    QRadioButton* OutputRadioCHi = nullptr;
    QRadioButton* InputRadioCLo = nullptr;
    QRadioButton* OutputRadioCLo = nullptr;
    QLabel* BitLabelA0 = nullptr;
    QLabel* BitLabelB0 = nullptr;
    QLabel* BitLabelC0 = nullptr;
    QPushButton* HighButtonA0 = nullptr;
    QPushButton* HighButtonB0 = nullptr;
    QPushButton* HighButtonC0 = nullptr;
    QLabel* StateLabelA0 = nullptr;
    QLabel* StateLabelB0 = nullptr;
    QLabel* StateLabelC0 = nullptr;
    QPushButton* LowButtonA0 = nullptr;
    QPushButton* LowButtonB0 = nullptr;
    QPushButton* LowButtonC0 = nullptr;
    QTimer* ReadTime = nullptr;

    // 0 at rest; above 0 a direction radio click writes no control byte.
    int32_t UpdateCount = 0;
    // Image of group 0: Port A, Port B, Port C, control byte.
    std::array<uint8_t, 4> PortData{};
    // Port A, B, C; bit 0 to 7.
    std::array<std::array<TBitRow, 8>, 3> BitRows{};

    void FormCreate();
    void DirRadioClick();
    void ReadTimeTimer();
    void HighButtonClick();
    void LowButtonClick();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void CreateControls();
    QGroupBox* CreatePortBox(const char* name, const QString& caption, int top, int height);
    void CreateDirRadios(QGroupBox* box, QRadioButton*& input, QRadioButton*& output,
                         const char* inputName, const char* outputName);
    void CreateRowCaptions(QGroupBox* box, int firstTop);
    void CreateBitColumn(QGroupBox* box, char port, int firstTop, QLabel*& bitLabel,
                         QPushButton*& highButton, QLabel*& stateLabel, QPushButton*& lowButton);
    void ClonePortRow(int port, QLabel* bitLabel);
    bool IsInputBit(int bit) const;
    void UpdateDirRadios();
    void SwitchBit(bool high);
    void ReadGroup();
};

// The open window of this class, or null.
extern TSwitchBoxForm* SwitchBoxForm;

}  // namespace portdeck
