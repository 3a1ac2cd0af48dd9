// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// Text a user gave (a name, an argument, a file's content), made fit for a message: one rule for
// the library, the bench tool, portvxd and portvx-setup.
#pragma once

#include <cstddef>
#include <string>

namespace portvx::detail {

// Control characters escaped ("\n", "\x1B"), cut after maxCharacters with "...": the text can
// neither drive a terminal nor forge a line of its own.
std::string quoteForMessage(const std::string& text, size_t maxCharacters = 40);
// The same between single quotes: 'text'.
std::string quoted(const std::string& text, size_t maxCharacters = 40);

}  // namespace portvx::detail
