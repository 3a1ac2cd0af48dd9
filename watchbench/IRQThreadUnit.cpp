#include "IRQThreadUnit.h"

#include <algorithm>

#include "MainUnit.h"
#include "platform/platform.h"
#include "portvx.h"

namespace watchbench {

TIRQThread::TIRQThread(TMainForm* form) : Form_(form) {}

TIRQThread::~TIRQThread() {
    WaitFor();
}

void TIRQThread::Start() {
    Thread_ = std::thread([this] { Execute(); });
}

void TIRQThread::RequestStop() {
    StopRequested_.store(true);
}

bool TIRQThread::Finished() const {
    return Finished_.load();
}

void TIRQThread::WaitFor() {
    platform::waitForThread(Thread_);
}

void TIRQThread::Execute() {
    const size_t groups = COSGroups > 0 ? static_cast<size_t>(COSGroups) : 0;
    COSBuffer.assign(groups, {});
    Received_.assign(3 * groups, 0);
    // The stop request is checked before each wait so that a worker between two waits, whose
    // card's abort found nothing pending, does not start waiting afresh.
    LastError = PORTVX_ERROR_ABORTED;
    while (!StopRequested_.load()) {
        if (!WaitForCardIRQ()) {
            LastError = platform::lastError();
            break;
        }
        platform::runOnGuiThread([this] { ReportIRQ(); });
    }
    platform::runOnGuiThread([this] { ReportEnd(); });
    Finished_.store(true);
}

bool TIRQThread::WaitForCardIRQ() {
    if (COSGroups <= 0)
        return WaitForIRQ(CardNum) != 0;
    if (COSWaitForIRQ(CardNum, static_cast<uint32_t>(COSGroups), Received_.data()) == 0)
        return false;
    for (size_t group = 0; group < COSBuffer.size(); ++group)
        std::copy_n(Received_.begin() + 3 * group, 3, COSBuffer[group].begin());
    return true;
}

void TIRQThread::ReportIRQ() {
    if (COSGroups <= 0) {
        Form_->CountIRQ(CardNum);
    } else {
        Form_->SetCOSData(CardNum, COSBuffer);
    }
}

void TIRQThread::ReportEnd() {
    Form_->AddToLog(CardNum, RequestEndText(LastError));
    EndReported_ = true;
    Form_->ThreadEnded();
}

}  // namespace watchbench
