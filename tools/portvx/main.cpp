// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// portvx: list the cards of any backend, read and write their registers, get, set and monitor
// their lines, wait for their interrupts; errors one line on stderr, exit 0, 1 (failed) or 2
// (refused).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "commands.h"

namespace portvxcli {
namespace {

// Turns the command line into one call of a subcommand, and its outcome into an exit code. run
// builds the parser, whose options are bound to a single Options object, so parsing fills that
// object and the command then reads it. runCommand chooses the backend and calls the subcommand
// that was given. Commands report trouble by throwing, and the handlers in run decide between one
// line on stderr and silence, and between kRefused for bad usage and kFailed for the rest.
std::string oneLine(std::string text) {
    // Line breaks become spaces and those at the end are dropped, so "a\nb\n" gives "a b" and a
    // message stays on one line.
    for (char& c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Called for the program itself and for each subcommand with the same fields, so --backend and
// --bench may stand before or after the subcommand's name. The program itself passes false for
// json, so --json is accepted only after the name.
void addCommon(CLI::App& command, Options& options, bool json = true) {
    command.add_option("--backend", options.backend, "the backend: bench, hardware or auto")
        ->check(CLI::IsMember({"bench", "hardware", "auto"}));
    command.add_option("--bench", options.bench, "the existing bench to use, by its name");
    if (json)
        command.add_flag("--json", options.json, "print JSON instead of text");
}

// This check is what lets the register commands treat any width other than 8 or 16 as 32.
void addWidth(CLI::App& command, Options& options) {
    command.add_option("--width", options.width, "the access width in bits: 8, 16 or 32")
        ->check(CLI::IsMember({8, 16, 32}));
}

// Zero and negative values are refused while parsing. The text in what goes only into the help.
void addWaitOptions(CLI::App& command, Options& options, const char* what) {
    command.add_option("--count", options.count, std::string("end after this many ") + what)
        ->check(CLI::PositiveNumber);
    command.add_option("--timeout", options.timeout, "end after this many seconds")
        ->check(CLI::PositiveNumber);
}

// The parser owns these objects, so the pointers are valid only as long as the app they came from.
struct Commands {
    CLI::App* list;
    CLI::App* read;
    CLI::App* write;
    CLI::App* get;
    CLI::App* set;
    CLI::App* monitor;
    CLI::App* waitIrq;
};

// The parser keeps references to the fields of options, so options must outlive the parsing.
// Positional arguments are filled in the order they are added, which is why CARD comes before
// GROUP, and GROUP before LINE.
Commands addCommands(CLI::App& app, Options& options) {
    Commands c{};
    c.list = app.add_subcommand("list", "the backend, then every card and what it has");
    addCommon(*c.list, options);

    c.read = app.add_subcommand("read", "read a register: CARD OFFSET (hex)");
    c.read->add_option("CARD", options.card, "the card's number")->required();
    c.read->add_option("OFFSET", options.offset, "the register's offset, hex")->required();
    addWidth(*c.read, options);
    addCommon(*c.read, options);

    c.write = app.add_subcommand("write", "write a register: CARD OFFSET VALUE (hex)");
    c.write->add_option("CARD", options.card, "the card's number")->required();
    c.write->add_option("OFFSET", options.offset, "the register's offset, hex")->required();
    c.write->add_option("VALUE", options.value, "the value, hex")->required();
    addWidth(*c.write, options);
    addCommon(*c.write, options);

    c.get = app.add_subcommand("get", "read lines of an 8255 group: CARD GROUP [LINE...]");
    c.get->add_option("CARD", options.card, "the card's number")->required();
    c.get->add_option("GROUP", options.group, "the 8255 group, from 0")->required();
    // Not required, unlike in set: with no LINE the list stays empty, and linesNamed takes that as
    // all 24 lines.
    c.get->add_option("LINE", options.lines, "A0-A7, B0-B7, C0-C7 (default: all)");
    addCommon(*c.get, options);

    c.set = app.add_subcommand("set", "drive output lines: CARD GROUP LINE=0|1...");
    c.set->add_option("CARD", options.card, "the card's number")->required();
    c.set->add_option("GROUP", options.group, "the 8255 group, from 0")->required();
    c.set->add_option("LINE=LEVEL", options.lines, "e.g. A0=1 C7=0")->required();
    c.set->add_flag("--output", options.output,
                    "make the lines' ports outputs first (this resets the group's outputs)");
    addCommon(*c.set, options);

    c.monitor = app.add_subcommand("monitor", "print the lines' edges: CARD GROUP [LINE...]");
    c.monitor->add_option("CARD", options.card, "the card's number")->required();
    c.monitor->add_option("GROUP", options.group, "the 8255 group, from 0")->required();
    c.monitor->add_option("LINE", options.lines, "A0-A7, B0-B7, C0-C7 (default: all)");
    addWaitOptions(*c.monitor, options, "edges");
    c.monitor->add_option("--period", options.periodMs,
                          "the polling period in milliseconds (default 1), where polling serves");
    c.monitor->add_flag("--poll", options.poll, "poll even where a better source serves");
    addCommon(*c.monitor, options);

    c.waitIrq = app.add_subcommand("wait-irq", "count the card's interrupts: CARD");
    c.waitIrq->add_option("CARD", options.card, "the card's number")->required();
    addWaitOptions(*c.waitIrq, options, "interrupts");
    addCommon(*c.waitIrq, options);
    return c;
}

int runCommand(const Commands& c, const Options& options) {
    // Comes before any command, since the commands ask for the backend as they start.
    chooseBackend(options);
    // Exactly one subcommand has been parsed here, because run requires one. An empty bench or a
    // missing backend is told apart by listCardsOk, not by an exception.
    if (c.list->parsed())
        return listCardsOk(options) ? 0 : kFailed;
    if (c.read->parsed())
        readRegister(options);
    else if (c.write->parsed())
        writeRegister(options);
    else if (c.get->parsed())
        getLines(options);
    else if (c.set->parsed())
        setLines(options);
    else if (c.monitor->parsed())
        return monitorLines(options);
    else if (c.waitIrq->parsed())
        return waitForInterrupts(options);
    // The commands that return nothing throw on failure, so getting here means success.
    return 0;
}

int usageError(const std::string& message) {
    std::cerr << "portvx: " << oneLine(message) << " (portvx --help shows the usage)\n";
    return kRefused;
}

int run(int argc, char** argv) {
    CLI::App app{"portvx: the PORTVX cards of any backend, the bench or real ones"};
    app.set_version_flag("--version", "portvx " PORTVX_VERSION);
    app.require_subcommand(1);
    Options options;
    // The last argument leaves out --json at this level.
    addCommon(app, options, false);
    const Commands commands = addCommands(app, options);
    int code = 0;
    try {
        app.parse(argc, argv);
        code = runCommand(commands, options);
    } catch (const CLI::CallForHelp& help) {
        // A request for help or the version also arrives as an exception. These types derive from
        // ParseError, so their handlers must stand before that one, or asking for help would be
        // reported as wrong usage.
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        // If words were left over and no subcommand was recognised, the first of them is the
        // likely mistake. It is named directly: "portvx lst" gives unknown subcommand 'lst', and a
        // word starting with '-' is called an unknown option.
        const auto extra = app.remaining();
        if (!extra.empty() && app.get_subcommands().empty())
            return usageError(std::string(extra.front().rfind('-', 0) == 0
                                              ? "unknown option '"
                                              : "unknown subcommand '") +
                              extra.front() + "'");
        return usageError(error.what());
    } catch (const Refused& error) {
        // A refusal by a command looks the same to the user as a parsing error and has the same
        // exit code.
        return usageError(error.what());
    } catch (const SaidAlready&) {
        // The message is already out, so only the exit code is left to give.
        return kFailed;
    } catch (const std::exception& error) {
        // Sends out what was printed so far, so that it comes before the error line when both go
        // to the same terminal.
        std::cout.flush();
        std::cerr << "portvx: " << oneLine(error.what()) << "\n";
        return kFailed;
    }
    std::cout.flush();
    // Output may wait in a buffer, so a full disk or a closed pipe can show up only now. Without
    // this check a command could exit with 0 though its output was lost.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::cerr << "portvx: cannot write the output: " << std::strerror(errno) << "\n";
        return kFailed;
    }
    return code;
}

}  // namespace
}  // namespace portvxcli

int main(int argc, char** argv) {
    return portvxcli::run(argc, argv);
}
