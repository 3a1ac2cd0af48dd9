// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// main() of portvxd: the daemon over the sysfs device layer.
#include "daemon.h"

namespace {

std::unique_ptr<portvx::daemon::DeviceLayer> makeSysfs(const portvx::detail::HardwareConfig& config,
                                                       const std::string& sysfsRoot,
                                                       const std::string& devRoot,
                                                       const std::string&) {
    portvx::daemon::SysfsLayerOptions options;
    options.sysfsRoot = sysfsRoot;
    options.devRoot = devRoot;
    // Both permissions come from the configuration alone; the roots come from the command line.
    options.allowPortIo = config.allowPortIo;
    options.allowResets = config.allowResets;
    return portvx::daemon::makeSysfsLayer(options);
}

}  // namespace

int main(int argc, char** argv) {
    return portvx::daemon::daemonMain(argc, argv, makeSysfs);
}
