#include "IRQThreadUnit.h"

#include "MainUnit.h"
#include "platform/platform.h"
#include "portvx.h"

namespace regprobe {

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
    const uint32_t groups = GroupsFor(COSBytes);
    COSBuffer.assign(3 * groups, 0);
    // The stop request is checked before each wait so that a closing window, which aborts the
    // card again and again until this thread has ended, never leaves it blocked in the driver.
    while (!StopRequested_.load()) {
        if (COSWaitForIRQ(CardNum, groups, COSBuffer.data()) == 0) {
            LastError = platform::lastError();
            platform::runOnGuiThread([this] { ReportEnd(); });
            break;
        }
        platform::runOnGuiThread([this] { ReportIRQ(); });
    }
    Finished_.store(true);
}

void TIRQThread::ReportIRQ() {
    Form_->StoreCOSData(CardNum, COSBuffer);
}

void TIRQThread::ReportEnd() {
    if (LastError == PORTVX_ERROR_ABORTED) {
        Form_->AddToLog(CardNum, "IRQ request aborted.");
    } else if (LastError == PORTVX_ERROR_PENDING) {
        Form_->AddToLog(CardNum,
                        "Error: this card already has a pending IRQ request. IRQ request aborted.");
    } else {
        Form_->AddToLog(CardNum, "Some error occurred in the driver. IRQ request aborted.");
    }
    EndReported_ = true;
    Form_->ThreadEnded();
}

}  // namespace regprobe
