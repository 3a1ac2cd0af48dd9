// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The bench's status and the card catalogue as JSON: `portvx-bench status --json`,
// `catalogue --json` and the Python bindings' Bench.status() all print or parse this one form
// (its schema is in portvx-bench(1)).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "portvx/bench.h"

namespace benchtool {

// The schema's version: raised when a key changes meaning or goes; new keys do not raise it.
constexpr int kStatusSchema = 1;

// Status and the catalogue name a card's kind as portvx::bench::kindName does.
using portvx::bench::kindName;
// The whole bench at one instant (one snapshot), with the backend the driver would take.
nlohmann::ordered_json statusJson(const portvx::bench::Bench& bench);
// The catalogue of simulated card models, in device ID order.
nlohmann::ordered_json catalogueJson();
// JSON text, indented; bytes of a card name that are no UTF-8 become U+FFFD.
std::string jsonText(const nlohmann::ordered_json& json);

}  // namespace benchtool
