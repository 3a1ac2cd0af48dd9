// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// RegProbe's worker: change-of-state waits, each one and its end reported by synchronous calls.
#include "IRQThreadUnit.h"

#include "MainUnit.h"
#include "common/InterruptDetection.h"
#include "portvx.h"

namespace regprobe {

TIRQThread::TIRQThread(TMainForm* form) : Form_(form) {}

void TIRQThread::Start() {
    const uint32_t groups = GroupsFor(COSBytes);
    // Whole groups are allocated, not COSBytes: 1 byte gives 1 group and a 3-byte buffer, 15 bytes
    // give 5 groups and 15.
    COSBuffer.assign(3 * groups, 0);
    Received_ = std::make_shared<TCOSData>(3 * groups, 0);
    common::InterruptHandlers handlers;
    // The wait uses only what it is given, never this object.
    handlers.wait = [card = CardNum, groups, received = Received_] {
        return COSWaitForIRQ(card, groups, received->data()) != 0;
    };
    // Both run on the GUI thread while the worker waits for them.
    handlers.interrupt = [this] { ReportIRQ(); };
    handlers.ended = [this](uint32_t error) {
        LastError = error;
        ReportEnd();
    };
    startWorker(CardNum, std::move(handlers));
}

void TIRQThread::ReportIRQ() {
    COSBuffer = *Received_;
    Form_->StoreCOSData(CardNum, COSBuffer);
}

void TIRQThread::ReportEnd() {
    Form_->AddToLog(CardNum, common::requestEndText(LastError));
    Form_->ThreadEnded();
}

}  // namespace regprobe
