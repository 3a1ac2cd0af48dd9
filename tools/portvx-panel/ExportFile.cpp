// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Saving a panel export into the file the user named.
#include "ExportFile.h"

#include <QSaveFile>

namespace panel {

QString saveExport(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    file.write(data);
    if (!file.commit())
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return {};
}

QString exportWhereAsked(const std::function<QString()>& askPath,
                         const std::function<QString(const QString&)>& exportTo) {
    const QString path = askPath();
    return path.isEmpty() ? QString() : exportTo(path);
}

}  // namespace panel
