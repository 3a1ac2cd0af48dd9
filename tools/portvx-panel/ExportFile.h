// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Exports of the panel (the trace as CSV, the timing view as VCD) into files the user names.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace panel {

// Writes `data` to the file as portvx::files::UserFile writes a user's file: whole or not at all
// (a failed export leaves the file as it was), its mode and owner kept, refused when it is not a
// file (a folder, a device, a socket) or a link of another user in a shared folder; a FIFO named
// as such is written when a program reads it, and refused at once when none does, so that the
// window never waits. Returns what was refused or failed and why, or an empty text.
QString saveExport(const QString& path, const QByteArray& data);
// Asks where to export (an empty answer: the user cancelled) and exports there; returns the
// error, or an empty text.
QString exportWhereAsked(const std::function<QString()>& askPath,
                         const std::function<QString(const QString&)>& exportTo);

}  // namespace panel
