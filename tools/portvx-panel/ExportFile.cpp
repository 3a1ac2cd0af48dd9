// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The panel's exports written the one way the tools write a user's file, and the question for
// the file's name.
#include "ExportFile.h"

#include <QFile>

#include <chrono>

#include "files/user_file.h"

namespace panel {

namespace {

// A window must not hang: a FIFO's reader that takes no more for this long ends the export.
constexpr std::chrono::seconds kReaderPatience{5};

}  // namespace

QString saveExport(const QString& path, const QByteArray& data) {
    portvx::files::WriteOptions options;
    options.waitForReader = false;  // a FIFO no program reads is refused at once
    const auto giveUp = std::chrono::steady_clock::now() + kReaderPatience;
    options.stopRequested = [giveUp] { return std::chrono::steady_clock::now() > giveUp; };
    try {
        portvx::files::UserFile file(QFile::encodeName(path).toStdString(), std::move(options));
        file.write(std::string_view(data.constData(), static_cast<size_t>(data.size())));
        file.commit();
    } catch (const portvx::files::FileError& error) {
        const QString reason = error.kind() == portvx::files::FileError::Kind::Stopped
                                   ? QStringLiteral("the program reading it took nothing for %1 s")
                                         .arg(kReaderPatience.count())
                                   : QString::fromLocal8Bit(error.what());
        return QStringLiteral("cannot write %1: %2").arg(path, reason);
    }
    return {};
}

QString exportWhereAsked(const std::function<QString()>& askPath,
                         const std::function<QString(const QString&)>& exportTo) {
    const QString path = askPath();
    return path.isEmpty() ? QString() : exportTo(path);
}

}  // namespace panel
