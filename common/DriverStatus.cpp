// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Why the driver gave no cards, in the user's words, and the command that tells more.
#include "common/DriverStatus.h"

#include <QFileInfo>
#include <QRegularExpression>

#include "portvx.h"

namespace common {

// Turns a card count that came out empty into one message for the user. noCardsReason goes by the
// driver's last-error code first; the environment variables refine some codes and decide when a
// code has no case of its own. The helpers check and quote the names the user set, so that a
// message can show them.
const char* const DriverNotAvailableText =
    "The PORTVX driver is not available. The command portvx-bench status tells why (for real "
    "cards: portvx-setup --check).";

namespace {

bool isBenchName(const QString& name) {
    static const QRegularExpression valid("^[A-Za-z0-9._-]{1,64}$");
    return valid.match(name).hasMatch();
}

// A name as a message shows it: quoted, cut after 40 characters, control characters escaped.
QString quotedName(const QString& name) {
    // The cut comes before the escaping, so escapes can make the shown text longer than 40
    // characters. A line feed (10) becomes \x0A: hex "a", upper case, padded to two digits.
    QString shown;
    for (const QChar c : name.left(40)) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            shown += "\\x" + QString::number(c.unicode(), 16).toUpper().rightJustified(2, '0');
        else
            shown += c;
    }
    return "\"" + shown + (name.size() > 40 ? "...\"" : "\"");
}

// The socket the driver reaches portvxd by, as the driver chooses it.
QString daemonSocket() {
    // A variable that is set but empty counts as unset here.
    const QString path = qEnvironmentVariable("PORTVX_DAEMON_SOCKET");
    return path.isEmpty() ? QString("/run/portvx/portvxd.sock") : path;
}

QString hardwareReason() {
    // Only the existence of the socket's path chooses between the two texts; no connection is
    // tried.
    const QString socket = daemonSocket();
    if (!QFileInfo::exists(socket)) {
        return "The hardware backend is unavailable: no portvxd serves " + quotedName(socket) +
               ". Start the portvxd service; the command portvx-setup --check tells more.";
    }
    return "The hardware backend serves no card. The command portvx-setup --check tells why, and "
           "lspci -nn lists the cards the computer has.";
}

}  // namespace

QString noCardsReason(uint32_t lastError) {
    const QString backend = qEnvironmentVariable("PORTVX_BACKEND");
    // Set and empty differs from unset: an empty PORTVX_BENCH is reported as a bad bench name,
    // while an unset one stands for the bench "default".
    const bool benchNamed = qEnvironmentVariableIsSet("PORTVX_BENCH");
    const QString bench = qEnvironmentVariable("PORTVX_BENCH");
    switch (lastError) {
        case PORTVX_ERROR_NO_BENCH:
            if (benchNamed && !isBenchName(bench)) {
                return "PORTVX_BENCH " + quotedName(bench) +
                       " is not a bench name: a bench name is 1 to 64 characters of A-Z a-z "
                       "0-9 . _ and -.";
            }
            return "The bench " + quotedName(benchNamed ? bench : QString("default")) +
                   " cannot be used. The command portvx-bench status tells why.";
        case PORTVX_ERROR_NO_DRIVER:
            if (backend == "hardware")
                return hardwareReason();
            return {};  // the programs that probe for the driver say so in a box of their own
        case PORTVX_ERROR_ACCESS_DENIED:
            return "The real cards cannot be reached: not allowed to use the cards or the portvxd "
                   "service (group portvx). The command portvx-setup --check tells more.";
        case PORTVX_ERROR_NO_IOMMU:
            return "The real cards cannot be reached: a card has no IOMMU group (enable VT-d or "
                   "AMD-Vi and intel_iommu=on). The command portvx-setup --check tells more.";
        case PORTVX_ERROR_DEVICE_BUSY:
            return "The real cards cannot be reached: a card is held by another driver or a "
                   "virtual machine. The command portvx-setup --check tells more.";
        default:
            break;
    }
    // Reached only by codes without a case above, success included. The hardware check comes
    // before the general text, so with that backend such a code is not named.
    if (backend == "hardware")
        return hardwareReason();
    // The comparison is exact, so "Bench" is reported as naming no backend.
    if (!backend.isEmpty() && backend != "bench" && backend != "auto")
        return "PORTVX_BACKEND " + quotedName(backend) +
               " names no backend: it may be bench, hardware or auto.";
    // The arguments fill %1, %2 and %3 in order; a code of 31 shows as 0x1F.
    if (lastError != PORTVX_ERROR_SUCCESS)
        return QString("The driver failed with %1 (0x%2): %3")
            .arg(PortvxErrorName(lastError))
            .arg(QString::number(lastError, 16).toUpper())
            .arg(PortvxErrorText(lastError));
    return {};
}

}  // namespace common
