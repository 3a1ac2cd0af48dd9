// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The portvx subcommands; each prints the backend first and throws Refused or Failed.
#pragma once

#include "options.h"

namespace portvxcli {

void listCards(const Options& options);
// listCards, then whether a backend answered: false (exit 1) when there is none.
bool listCardsOk(const Options& options);
void readRegister(const Options& options);
void writeRegister(const Options& options);
void getLines(const Options& options);
void setLines(const Options& options);
// These two return the exit code: 0, or kFailed when --count was not reached in --timeout.
int monitorLines(const Options& options);
int waitForInterrupts(const Options& options);

}  // namespace portvxcli
