// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// main() of the benchmarks of a program's windows: a QApplication (offscreen unless a platform is
// chosen) and a private bench that `bench` points to while the benchmarks run: the lab preset, or
// exactly the cards `deviceIds` names.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdint>
#include <optional>
#include <vector>

#include "testsupport/testsupport.h"

inline int runWindowBenchmarks(int argc, char** argv, testsupport::PrivateBench*& bench,
                               const std::vector<uint32_t>& deviceIds = {}) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::optional<testsupport::PrivateBench> privateBench;
    if (deviceIds.empty()) {
        privateBench.emplace();
    } else {
        privateBench.emplace(deviceIds);
    }
    bench = &*privateBench;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench = nullptr;
    return 0;
}
