#include "IRQThreadUnit.h"

#include "MainUnit.h"
#include "portvx.h"

namespace regprobe {

TIRQThread::TIRQThread(TMainForm* form) : Form_(form) {}

common::InterruptHandlers TIRQThread::Handlers() {
    common::InterruptHandlers handlers;
    handlers.starting = [this] { COSBuffer.assign(3 * GroupsFor(COSBytes), 0); };
    handlers.wait = [this] {
        return COSWaitForIRQ(CardNum, GroupsFor(COSBytes), COSBuffer.data()) != 0;
    };
    // Both run on the GUI thread while the worker waits for them.
    handlers.interrupt = [this] { ReportIRQ(); };
    handlers.ended = [this](uint32_t error) {
        LastError = error;
        ReportEnd();
    };
    return handlers;
}

void TIRQThread::Start() {
    if (Worker_)
        return;
    Worker_ = std::make_unique<common::InterruptWorker>(CardNum, common::ReportMode::Synchronous,
                                                        Handlers());
    Worker_->start();
}

void TIRQThread::RequestStop() {
    if (Worker_)
        Worker_->requestStop();
}

bool TIRQThread::Live() const {
    return Worker_ && !Worker_->endReported() && !Worker_->abandoned();
}

bool TIRQThread::Finished() const {
    return !Worker_ || Worker_->finished();
}

bool TIRQThread::EndReported() const {
    return Worker_ && Worker_->endReported();
}

void TIRQThread::WaitFor() {
    if (Worker_)
        Worker_->join();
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
    Form_->ThreadEnded();
}

}  // namespace regprobe
