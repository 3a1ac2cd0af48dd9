// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// WatchBench's worker: generic or change-of-state waits, reported by synchronous calls.
#include "IRQThreadUnit.h"

#include <algorithm>

#include "MainUnit.h"
#include "common/InterruptDetection.h"
#include "portvx.h"

namespace watchbench {

namespace {

// One wait of the card: a change-of-state wait when it has groups, else a generic one. It uses
// only what it is given, never the thread object.
bool WaitForCardIRQ(int32_t card, int32_t cosGroups, std::vector<uint8_t>& received) {
    if (cosGroups <= 0)
        return WaitForIRQ(card) != 0;
    return COSWaitForIRQ(card, static_cast<uint32_t>(cosGroups), received.data()) != 0;
}

}  // namespace

TIRQThread::TIRQThread(TMainForm* form) : Form_(form) {}

void TIRQThread::Start() {
    const size_t groups = COSGroups > 0 ? static_cast<size_t>(COSGroups) : 0;
    COSBuffer.assign(groups, {});
    Received_ = std::make_shared<std::vector<uint8_t>>(3 * groups, 0);
    common::InterruptHandlers handlers;
    handlers.wait = [card = CardNum, cosGroups = COSGroups, received = Received_] {
        return WaitForCardIRQ(card, cosGroups, *received);
    };
    handlers.interrupt = [this] { ReportIRQ(); };
    handlers.ended = [this](uint32_t lastError) { ReportEnd(lastError); };
    startWorker(CardNum, std::move(handlers));
}

void TIRQThread::ReportIRQ() {
    if (COSGroups <= 0) {
        Form_->CountIRQ(CardNum);
        return;
    }
    for (size_t group = 0; group < COSBuffer.size(); ++group)
        std::copy_n(Received_->begin() + static_cast<ptrdiff_t>(3 * group), 3,
                    COSBuffer[group].begin());
    Form_->SetCOSData(CardNum, COSBuffer);
}

void TIRQThread::ReportEnd(uint32_t lastError) {
    LastError = lastError;
    Form_->AddToLog(CardNum, common::requestEndText(LastError));
    Form_->ThreadEnded();
}

}  // namespace watchbench
