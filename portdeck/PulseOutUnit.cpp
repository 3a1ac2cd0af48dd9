#include "PulseOutUnit.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>

#include "SampleGlobals.h"
#include "platform/platform.h"
#include "portvx.h"
#include "portvx/registers.h"

namespace portdeck {

TPulseOutForm* PulseOutForm = nullptr;

namespace {

constexpr int kLabelHeight = 16;
constexpr int kTrackHeight = 32;
constexpr int kPortBButtons = 8;
constexpr int kFirstPortBLine = 8;
constexpr uint8_t kCloneLeft = 2;
constexpr uint8_t kPortBInput = PORTVX_8255_PORT_B_INPUT;
constexpr int kContinuousCount = 256;
constexpr uint8_t kHighGoing = PORTVX_LINE_HIGH_GOING;
constexpr uint8_t kContinuous = PORTVX_LINE_CONTINUOUS;
// FreqTrack's position p gives a period of kPeriodBase - p ticks (2 to 65536).
constexpr int kPeriodBase = 65536;

struct TrackSettings {
    int minimum;
    int maximum;
    int position;
    int pageSize;
};

QSlider* NewTrack(QWidget* parent, const char* name, const TrackSettings& settings) {
    auto* track = new QSlider(Qt::Horizontal, parent);
    track->setObjectName(name);
    track->setFixedHeight(kTrackHeight);
    track->setTickPosition(QSlider::TicksBelow);
    track->setRange(settings.minimum, settings.maximum);
    track->setValue(settings.position);
    track->setPageStep(settings.pageSize);
    track->setTickInterval(settings.pageSize);
    return track;
}

QLabel* NewCentredLabel(QWidget* parent, const char* name, const QString& caption) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    label->setFixedHeight(kLabelHeight);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A shortcut label above its track bar: the "&" key moves the focus to the track bar.
void AddLabelledTrack(QVBoxLayout* column, QLabel* label, QSlider* track) {
    label->setBuddy(track);
    column->addWidget(label);
    column->addWidget(track);
}

QVBoxLayout* NewColumn(QWidget* parent) {
    auto* column = new QVBoxLayout(parent);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return column;
}

int RoundHalfToEven(double value) {
    return static_cast<int>(std::nearbyint(value));
}

// Up to 15 significant digits, no trailing zeros, the user's decimal separator: "50", "33.33".
QString PercentText(double percent) {
    QString text = QString::number(percent, 'g', 15);
    text.replace(QChar('.'), QLocale::system().decimalPoint());
    return text;
}

QString SideText(int ticks) {
    return FormatDuration(ticks / static_cast<long double>(kTicksPerSecond));
}

}  // namespace

TPulseOutForm::TPulseOutForm(QWidget* owner) : QWidget(owner, Qt::Window) {
    CreateControls();
    ConnectHandlers();
    FormCreate();
}

TPulseOutForm::~TPulseOutForm() {
    // Destroyed with the main window without a close: leave no dangling reference behind.
    if (PulseOutForm == this)
        PulseOutForm = nullptr;
}

void TPulseOutForm::CreateControls() {
    setObjectName("PulseOutForm");
    setWindowTitle("Pulse Output");
    setAttribute(Qt::WA_DeleteOnClose);

    auto* column = NewColumn(this);
    PulseCountLabel = NewCentredLabel(this, "PulseCountLabel", "PWM");
    column->addWidget(PulseCountLabel);
    PulseCountTrack = NewTrack(this, "PulseCountTrack", {1, 256, 256, 16});
    column->addWidget(PulseCountTrack);

    PulseDirGroup = new QGroupBox("Pulse Direction", this);
    PulseDirGroup->setObjectName("PulseDirGroup");
    PulseDirGroup->setFixedHeight(48);
    PulseDirCombo = new QComboBox(PulseDirGroup);
    PulseDirCombo->setObjectName("PulseDirCombo");
    PulseDirCombo->setEditable(false);
    PulseDirCombo->addItems({"Low-Going", "High-Going"});
    auto* dirRow = new QHBoxLayout(PulseDirGroup);
    dirRow->setContentsMargins(8, 0, 8, 4);
    dirRow->addWidget(PulseDirCombo);
    column->addWidget(PulseDirGroup);

    TimePages = new QTabWidget(this);
    TimePages->setObjectName("TimePages");
    TimePages->setFixedHeight(128);
    TimePages->addTab(CreateFreqDutySheet(), "Freq/Duty");
    TimePages->addTab(CreateHiLoSheet(), "Hi/Lo");
    TimePages->setCurrentWidget(FreqDutySheet);
    column->addWidget(TimePages);

    CreateGoGroup();
    column->addWidget(GoGroup);
    column->addStretch();

    resize(376, 288);
}

QWidget* TPulseOutForm::CreateFreqDutySheet() {
    FreqDutySheet = new QWidget;
    FreqDutySheet->setObjectName("FreqDutySheet");
    auto* column = NewColumn(FreqDutySheet);
    FreqLabel = NewCentredLabel(FreqDutySheet, "FreqLabel", "&Frequency: 125kHz");
    FreqTrack = NewTrack(FreqDutySheet, "FreqTrack", {0, 65534, 65286, 4096});
    AddLabelledTrack(column, FreqLabel, FreqTrack);
    DutyLabel = NewCentredLabel(FreqDutySheet, "DutyLabel", "&Duty Cycle: 50%");
    DutyTrack = NewTrack(FreqDutySheet, "DutyTrack", {1, 249, 125, 25});
    AddLabelledTrack(column, DutyLabel, DutyTrack);
    column->addStretch();
    return FreqDutySheet;
}

QWidget* TPulseOutForm::CreateHiLoSheet() {
    HiLoSheet = new QWidget;
    HiLoSheet->setObjectName("HiLoSheet");
    auto* column = NewColumn(HiLoSheet);
    const TrackSettings sideSettings{1, 65535, 125, 4096};
    ActiveSideLabel = NewCentredLabel(HiLoSheet, "ActiveSideLabel", "&Active Side: 1µs");
    ActiveSideTrack = NewTrack(HiLoSheet, "ActiveSideTrack", sideSettings);
    AddLabelledTrack(column, ActiveSideLabel, ActiveSideTrack);
    InactiveSideLabel = NewCentredLabel(HiLoSheet, "InactiveSideLabel", "&Inactive Side: 1µs");
    InactiveSideTrack = NewTrack(HiLoSheet, "InactiveSideTrack", sideSettings);
    AddLabelledTrack(column, InactiveSideLabel, InactiveSideTrack);
    column->addStretch();
    return HiLoSheet;
}

void TPulseOutForm::CreateGoGroup() {
    GoGroup = new QGroupBox("Go - Send Pulse(s) To Bit", this);
    GoGroup->setObjectName("GoGroup");
    GoGroup->setFixedHeight(64);

    // The "B" buttons stand at fixed places; only the check box and its label follow the right
    // edge.
    GoButton0 = new QPushButton("B0", GoGroup);
    GoButton0->setObjectName("GoButton0");
    GoButton0->setGeometry(232, 16, 32, 24);
    platform::setTag(GoButton0, kFirstPortBLine);

    AOPCheck = new QCheckBox("Auto Output Pulse", GoGroup);
    AOPCheck->setObjectName("AOPCheck");
    AOPCheck->setFixedSize(16, 40);
    AOPCheck->setChecked(false);
    Label1 = new QLabel("Auto Output Pulse", GoGroup);
    Label1->setObjectName("Label1");
    Label1->setFixedWidth(56);
    Label1->setWordWrap(true);

    auto* row = new QHBoxLayout(GoGroup);
    row->setContentsMargins(0, 0, 4, 0);
    row->setSpacing(0);
    row->addStretch();
    row->addWidget(AOPCheck);
    row->addWidget(Label1);
}

void TPulseOutForm::ConnectHandlers() {
    connect(PulseCountTrack, &QSlider::valueChanged, this, &TPulseOutForm::PulseCountTrackChange);
    connect(FreqTrack, &QSlider::valueChanged, this, &TPulseOutForm::FreqTrackChange);
    connect(DutyTrack, &QSlider::valueChanged, this, &TPulseOutForm::DutyTrackChange);
    connect(ActiveSideTrack, &QSlider::valueChanged, this, &TPulseOutForm::ActiveSideTrackChange);
    connect(InactiveSideTrack, &QSlider::valueChanged, this,
            &TPulseOutForm::InactiveSideTrackChange);
    // Kept with the button so that its clones share it.
    SetClickHandler(GoButton0, this, &TPulseOutForm::GoButtonClick);
}

void TPulseOutForm::FormCreate() {
    QFont font = this->font();
    ApplySystemFont(font);
    setFont(font);

    PulseDirCombo->setCurrentIndex(0);

    for (int n = 1; n < kPortBButtons; ++n) {
        auto* button = qobject_cast<QPushButton*>(CloneControl(this, GoButton0, n, kCloneLeft));
        if (button)
            button->setText("B" + QString::number(n));
    }

    const uint16_t control = RelInPortB(CardNum, kControlRegister);
    RelOutPortB(CardNum, kControlRegister, control & 0xFFu & ~static_cast<uint32_t>(kPortBInput));

    DutyFraction = 0.5;
}

void TPulseOutForm::PulseCountTrackChange() {
    const int count = PulseCountTrack->value();
    if (count == kContinuousCount) {
        PulseCountLabel->setText("PWM");
    } else if (count == 1) {
        PulseCountLabel->setText("1 Pulse");
    } else {
        PulseCountLabel->setText(QString::number(count) + " Pulses");
    }
}

void TPulseOutForm::FreqTrackChange() {
    const int period = kPeriodBase - FreqTrack->value();
    FreqLabel->setText("&Frequency: " +
                       FormatFrequency(static_cast<long double>(kTicksPerSecond) / period));

    // Rescaling moves DutyTrack, whose handler must not take the moved position as a new choice.
    Updating = true;
    const struct ClearUpdating {
        bool& flag;
        ~ClearUpdating() { flag = false; }
    } clearUpdating{Updating};
    DutyTrack->setMaximum(period - 1);
    DutyTrack->setValue(RoundHalfToEven(period * DutyFraction));
    const int spacing = RoundHalfToEven(period / 10.0);
    DutyTrack->setTickInterval(spacing);
    DutyTrack->setPageStep(spacing);
    // The position may stay put while the period changes under it (2 of 3 ticks, then 2 of 5):
    // the label must then still show the new share.
    DutyTrackChange();
}

void TPulseOutForm::DutyTrackChange() {
    const double fraction =
        static_cast<double>(DutyTrack->value()) / (DutyTrack->maximum() - DutyTrack->minimum() + 2);
    if (!Updating)
        DutyFraction = fraction;
    const double percent = std::nearbyint(fraction * 10000.0) / 100.0;
    DutyLabel->setText("&Duty Cycle: " + PercentText(percent) + "%");
}

void TPulseOutForm::ActiveSideTrackChange() {
    ActiveSideLabel->setText("&Active Side: " + SideText(ActiveSideTrack->value()));
}

void TPulseOutForm::InactiveSideTrackChange() {
    InactiveSideLabel->setText("&Inactive Side: " + SideText(InactiveSideTrack->value()));
}

void TPulseOutForm::GoButtonClick() {
    const auto* button = qobject_cast<const QAbstractButton*>(sender());
    if (!button)
        return;
    int active = 0;
    int inactive = 0;
    if (TimePages->currentWidget() == FreqDutySheet) {
        const int period = kPeriodBase - FreqTrack->value();
        active = DutyTrack->value();
        inactive = period - active;
    } else {
        active = ActiveSideTrack->value();
        inactive = InactiveSideTrack->value();
    }
    SendPulses(platform::tag(button), PulseCountTrack->value(), PulseDirCombo->currentIndex() != 0,
               static_cast<uint16_t>(active), static_cast<uint16_t>(inactive),
               AOPCheck->isChecked());
}

void TPulseOutForm::SendPulses(int line, int count, bool highGoing, uint16_t active,
                               uint16_t inactive, bool automatic) {
    const uint32_t block = lineBlock(line);
    uint32_t control = highGoing ? kHighGoing : 0;
    if (count == kContinuousCount) {
        control |= kContinuous;
    } else {
        RelOutPortB(CardNum, block + kLinePulseCount, static_cast<uint32_t>(count));
    }
    RelOutPortB(CardNum, block + kLinePulseControl, control);
    RelOutPort(CardNum, block + kLineActiveSide, active);
    RelOutPort(CardNum, block + kLineInactiveSide, inactive);
    // An automatic line starts on its own; the others wait for their bit in the start mask.
    if (!automatic)
        RelOutPortL(CardNum, kPulseStartMask, 1u << line);
}

void TPulseOutForm::closeEvent(QCloseEvent* event) {
    FormClose(event);
}

void TPulseOutForm::FormClose(QCloseEvent* event) {
    // Nothing goes to the card: Port B stays output and a running train keeps running.
    PulseOutForm = nullptr;
    event->accept();
}

}  // namespace portdeck
