// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// portvx-setup: prepares a machine for real PORTVX cards once (root), says what is missing
// (--check, any user), and serves the udev rules it installs (--is-portvx-group, --no-reset,
// --bind).
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

#include "setup.h"
#include "validate.h"

namespace {

using namespace portvxsetup;

// CLI11 writes the parsed values straight into these fields, so the object must outlive parse and
// stay where it is. The three strings double as mode switches: runMode takes an empty one as not
// given.
struct Arguments {
    Options options;
    bool check = false;
    std::string group;
    std::string noReset;
    std::string bind;
};

void addOptions(CLI::App& app, Arguments& arguments) {
    Options& options = arguments.options;
    auto* check = app.add_flag("--check", arguments.check,
                               "say what is missing, one line each (any user); exit 0 when all "
                               "is ready");
    app.add_option("--user", options.user, "the user to add to group portvx (default: $SUDO_USER)");
    app.add_option("--sysfs", options.paths.sysfs, "where sysfs is (default /sys)");
    app.add_option("--etc", options.paths.etc,
                   "where the configuration, the user database and the written rules are "
                   "(default /etc)");
    app.add_option("--root", options.paths.root,
                   "the root of every other path: /dev, /run (default /)");
    auto* dryRun =
        app.add_flag("--dry-run", options.dryRun, "print the actions instead of doing them");
    auto* group = app.add_option("--is-portvx-group", arguments.group,
                                 "udev helper: exit 0 when IOMMU group N holds a claimed card");
    auto* noReset = app.add_option("--no-reset", arguments.noReset,
                                   "udev helper: stop vfio-pci's resets of the claimed card BDF");
    auto* bind = app.add_option("--bind", arguments.bind,
                                "udev helper: give the claimed card BDF to vfio-pci");
    group->type_name("N");
    noReset->type_name("BDF");
    bind->type_name("BDF");
    // Two modes on one command line fail in parse, so runMode does not have to choose between
    // them. The mode itself is skipped in the pairing because CLI11 throws when an option is told
    // to exclude itself.
    const std::vector<CLI::Option*> modes{check, group, noReset, bind};
    for (CLI::Option* mode : modes)
        for (CLI::Option* other : modes)
            if (mode != other)
                mode->excludes(other);
    // --dry-run has meaning only for the full setup, the one mode that passes options.dryRun on to
    // Actions.
    dryRun->excludes(check)->excludes(group)->excludes(noReset)->excludes(bind);
}

// Returns the exit status of the chosen mode. With no mode given it falls through to runSetup,
// which changes the machine, so a faulty mode must have been refused before this point.
int runMode(const Arguments& arguments) {
    const Options& options = arguments.options;
    if (arguments.check)
        return runCheck(options, std::cout);
    if (!arguments.group.empty())
        return isPortvxGroup(options.paths, arguments.group);
    if (!arguments.noReset.empty())
        return stopResets(options.paths, arguments.noReset, std::cout, std::cerr);
    if (!arguments.bind.empty())
        return bindToVfio(options.paths, arguments.bind, std::cout, std::cerr);
    return runSetup(options, std::cout, std::cerr);
}

}  // namespace

// Run as portvx-check (the name on every user's PATH) it only checks: any other mode is refused.
bool calledAsCheck(const char* program) {
    const std::string name = program ? program : "";
    const size_t slash = name.rfind('/');
    // For /usr/bin/portvx-check the last slash is at 8, so the name starts at 9; without a slash
    // it starts at 0. The match is exact, so a link of another name counts as portvx-setup.
    return name.substr(slash == std::string::npos ? 0 : slash + 1) == "portvx-check";
}

int main(int argc, char** argv) {
    CLI::App app{
        "portvx-setup: prepares this machine once for real PORTVX cards (vfio-pci, udev rules, "
        "group portvx, portvxd.service)"};
    app.set_version_flag("--version", "portvx-setup " PORTVX_VERSION);
    Arguments arguments;
    addOptions(app, arguments);
    const bool checkOnly = argc > 0 && calledAsCheck(argv[0]);
    try {
        // CallForHelp and CallForVersion derive from ParseError in CLI11, so their handlers must
        // come first; otherwise --help would be reported as a usage error.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help) == 0 ? kOk : kRefused;
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version) == 0 ? kOk : kRefused;
    } catch (const CLI::ParseError& error) {
        // Named as it was called: portvx-check's users never typed portvx-setup.
        const char* name = checkOnly ? "portvx-check" : "portvx-setup";
        std::cerr << name << ": " << error.what() << "; run '" << name << " --help' for usage\n";
        return kRefused;
    }
    if (checkOnly) {
        // The exclusions set in addOptions cannot catch these, because arguments.check is set by
        // hand after parse and CLI11 saw no --check. Without the loop, --bind would be accepted
        // and silently ignored, as runMode tests check first.
        for (const char* mode : {"--dry-run", "--is-portvx-group", "--no-reset", "--bind"}) {
            if (app.count(mode)) {
                std::cerr << "portvx-check: " << mode << " is portvx-setup's (as root)\n";
                return kRefused;
            }
        }
        arguments.check = true;
    }
    // An option given with an empty value is refused, not taken as absent.
    for (const char* name : {"--is-portvx-group", "--no-reset", "--bind", "--user"}) {
        // runMode recognises a mode by a non-empty string, so an empty --bind would otherwise fall
        // through to the full setup, and an empty --user would fall back to SUDO_USER.
        if (app.count(name) && app[name]->as<std::string>().empty()) {
            std::cerr << "portvx-setup: " << name
                      << " needs a value; run 'portvx-setup --help' for usage\n";
            return kRefused;
        }
    }
    try {
        return runMode(arguments);
    } catch (const Refusal& refusal) {
        std::cerr << "portvx-setup: " << refusal.what() << "\n";
        return kRefused;
    }
}
