#pragma once

#include <QWidget>

#include <cstdint>

class QAbstractButton;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QTabWidget;

namespace portdeck {

// Programs and starts the pulse generator of one Port B line of the selected card, with the
// timing chosen as frequency and duty cycle or as the two side durations. A tool window owned by
// the main window; closing it empties PulseOutForm and frees it.
class TPulseOutForm : public QWidget {
    Q_OBJECT
  public:
    explicit TPulseOutForm(QWidget* owner);
    ~TPulseOutForm() override;

    QLabel* PulseCountLabel = nullptr;
    QSlider* PulseCountTrack = nullptr;
    QGroupBox* PulseDirGroup = nullptr;
    QComboBox* PulseDirCombo = nullptr;
    QTabWidget* TimePages = nullptr;
    QWidget* FreqDutySheet = nullptr;
    QLabel* FreqLabel = nullptr;
    QSlider* FreqTrack = nullptr;
    QLabel* DutyLabel = nullptr;
    QSlider* DutyTrack = nullptr;
    QWidget* HiLoSheet = nullptr;
    QLabel* ActiveSideLabel = nullptr;
    QSlider* ActiveSideTrack = nullptr;
    QLabel* InactiveSideLabel = nullptr;
    QSlider* InactiveSideTrack = nullptr;
    QGroupBox* GoGroup = nullptr;
    QPushButton* GoButton0 = nullptr;
    QLabel* Label1 = nullptr;
    QCheckBox* AOPCheck = nullptr;

    void PulseCountTrackChange();
    void FreqTrackChange();
    void DutyTrackChange();
    void ActiveSideTrackChange();
    void InactiveSideTrackChange();
    void GoButtonClick();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // Set while FreqTrackChange rescales DutyTrack, so that DutyFraction survives the rescaling.
    bool Updating = false;
    // The chosen duty cycle as a fraction of the period.
    double DutyFraction = 0.5;

    void CreateControls();
    QWidget* CreateFreqDutySheet();
    QWidget* CreateHiLoSheet();
    void CreateGoGroup();
    void ConnectHandlers();
    void FormCreate();
    void FormClose(QCloseEvent* event);
    void SendPulses(int line, int count, bool highGoing, uint16_t active, uint16_t inactive,
                    bool automatic);
};

// The open window of this class, or null.
extern TPulseOutForm* PulseOutForm;

}  // namespace portdeck
