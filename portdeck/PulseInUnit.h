#pragma once

#include <QWidget>

#include <array>

class QButtonGroup;
class QCloseEvent;
class QGroupBox;
class QLabel;
class QTimer;

namespace portdeck {

// Measures the Port A lines of the selected card: per line the two side durations or the duty
// cycle, and the frequency, refreshed ten times a second. A tool window owned by the main
// window; closing it empties PulseInForm and frees it.
class TPulseInForm : public QWidget {
    Q_OBJECT
  public:
    explicit TPulseInForm(QWidget* owner);
    ~TPulseInForm() override;

    struct TBitLabel {
        QLabel* PulseCell = nullptr;
        QLabel* FreqCell = nullptr;
    };

    QLabel* Label2 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* InBitLabel0 = nullptr;
    QLabel* InBitPulseLabel0 = nullptr;
    QLabel* InBitFreqLabel0 = nullptr;
    QGroupBox* InBitModeRadios = nullptr;
    // Item index of InBitModeRadios: the checked button's id (0 "High / Low", 1 "PWM").
    QButtonGroup* InBitModeItems = nullptr;
    QTimer* PollTime = nullptr;

    std::array<TBitLabel, 8> BitLabels{};

    void PollTimeTimer();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void CreateControls();
    void FormCreate();
    void FormClose(QCloseEvent* event);
    QLabel* AddCellLabel(const char* name, const QString& caption, int left, int top);
};

// The open window of this class, or null.
extern TPulseInForm* PulseInForm;

}  // namespace portdeck
