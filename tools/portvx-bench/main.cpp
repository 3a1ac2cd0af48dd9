// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// portvx-bench: create, inspect and drive a virtual bench.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "commands.h"
#include "output_file.h"
#include "portvx/bench.h"
#include "status_json.h"

namespace benchtool {

using portvx::bench::Bench;
using portvx::bench::Preset;

namespace {

// Exit codes: the output could not be written; a refused command; a bench that `create` found
// made by another, so that the preset asked for was not applied.
constexpr int kOutputFailed = 1;
// Shared by usage errors, which usageError also points to --help, and by failures that reach run's
// std::exception handler and print just their message.
constexpr int kRefused = 2;
constexpr int kNotApplied = 3;
// The trigger of a recording did not come in its time or before an interrupt; record throws
// TriggerMissed for it and writes no file.
constexpr int kTriggerMissed = 4;
// Upper bound of --groups, itself allowed: 0 to 8.
constexpr uint32_t kMaxGroups = 8;
constexpr uint32_t kMaxGroupOffset = 0x1FFF;

// One object in run is bound to the options of several subcommands. Since exactly one subcommand
// runs, they can share fields. Most values stay text until the callback parses them, so that a
// refusal can name the argument. The callbacks hold references to this object, so it must outlive
// the parse.
struct Options {
    std::string bench;
    std::string preset = "lab";
    // Reused under other names: port also holds LINE and LINE_A, offset holds LINE_B, value holds
    // LEVEL and BYTE, and onOff also takes the driver's present or absent.
    std::string card, group, port, value, offset, onOff;
    std::string deviceId, base, groups, groupOffset, queryError;
    // No value when --name was not given, so add-card can tell that apart from a name.
    std::optional<std::string> name;
    // In bits. CLI11 converts the number itself; peek and poke then pass it to checkWidth before
    // they calculate with it.
    int width = 8;
    std::string mask;
    bool json = false;
    bool off = false;
};

// Only `create` (and a program's first use of the driver) makes a bench: a command about a
// bench that is not there is refused, never answered about a new empty one.
Bench openBench(const Options& options) {
    // Checked here so that the refusal can say how to make the bench. The open below still passes
    // false, so a bench removed in between is not made anew.
    if (!Bench::exists(options.bench))
        throw Refusal("bench " + options.bench + " does not exist (portvx-bench create makes it)");
    return Bench::open(options.bench, false);
}

// `create` found the bench made by someone else: nothing of it was done.
class NotApplied : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Another process (a program's first use, another create) may make the bench between the check
// and the open: only the open that created it applied the preset.
void createBench(const Options& options) {
    // Parsed before the bench is looked at, so a bad preset name is reported first and nothing has
    // been created by then.
    const Preset preset = parsePreset(options.preset);
    // Ends inside an open parenthesis that both messages below close: "bench x exists already
    // (lab; use reset)" or "bench x exists already (rack): another process created it; lab not
    // applied".
    const std::string exists = "bench " + options.bench + " exists already (";
    if (Bench::exists(options.bench)) {
        // Opening names what is wrong with something at the path that is not a bench.
        const Bench bench = Bench::open(options.bench, false);
        throw Refusal(exists + portvx::bench::presetName(bench.preset()) + "; use reset)");
    }
    // The check above can be out of date by now, so this open may return a bench that another
    // process has just made; created() tells the two cases apart.
    const Bench bench = Bench::open(options.bench, true, preset);
    if (!bench.created()) {
        // Not a Refusal: the command line was fine, so run prints no usage hint and returns 3
        // instead of 2, which lets a script tell a lost race from a bad command.
        throw NotApplied(exists + portvx::bench::presetName(bench.preset()) +
                         "): another process created it; " + options.preset + " not applied");
    }
    std::cout << "created bench " << options.bench << " (" << options.preset << ")\n";
}

// 0 when everything printed reached its file, else why not (the error of the write that failed,
// which may have been an earlier one): a full device is an error, not success.
int outputError() {
    // std::cout goes first because by default it hands its characters to C's stdout; the fflush
    // after it then pushes them to the file.
    std::cout.flush();
    // The error flags of stdout and std::cout stay set once a write has failed, so an earlier
    // failure shows here even when the last flush succeeds. An errno of 0 becomes EIO, since
    // returning 0 would mean success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout.good())
        return errno != 0 ? errno : EIO;
    return 0;
}

// An option given with an empty value is refused like any bad value, not taken as absent.
void addCardFromOptions(const CLI::App& command, const Options& options) {
    // Starts with the defaults of CardOptions; a field is overwritten below only if its option was
    // given, which count() tells whatever the text was. The bench is opened after every value has
    // been parsed, so a bad value is refused before the bench is touched.
    portvx::bench::CardOptions card;
    const uint32_t id = parseHex("DEVICE_ID", options.deviceId, 0xFFFF);
    card.name = options.name;
    if (command.count("--base"))
        card.base = parseHex("--base", options.base, 0xFFFF);
    if (command.count("--groups"))
        card.groups = parseWhole("--groups", options.groups, 0, kMaxGroups);
    if (command.count("--group-offset"))
        card.groupOffset = parseHex("--group-offset", options.groupOffset, kMaxGroupOffset);
    // The full 32-bit range is accepted, in decimal, unlike the hex addresses above.
    if (command.count("--query-error"))
        card.queryError = parseWhole("--query-error", options.queryError, 0, 0xFFFFFFFFu);
    Bench bench = openBench(options);
    const int index = bench.addCard(id, card);
    std::cout << "added card " << index << "\n";
}

// Called for the app and again for each subcommand, with the same string behind each option, so
// --bench works on either side of the subcommand's name. The default is already in the string
// before the parse.
void addBenchOption(CLI::App& app, Options& options) {
    app.add_option("--bench", options.bench, "bench name (default: $PORTVX_BENCH or 'default')");
}

// Registers the commands that make, reset, remove and list benches, and add-card. Nothing runs
// here: CLI11 calls the callback of the named subcommand from within app.parse, once the options
// are filled in, and what it throws reaches the handlers in run.
void addCreateCommands(CLI::App& app, Options& options) {
    auto* create = app.add_subcommand("create", "create the bench from a preset");
    create->add_option("--preset", options.preset, "lab (default), empty, no-driver or rack");
    create->callback([&] { createBench(options); });

    auto* reset = app.add_subcommand("reset", "put the bench back to a preset");
    reset->add_option("--preset", options.preset, "lab (default), empty, no-driver or rack");
    reset->callback([&] {
        const Preset preset = parsePreset(options.preset);
        // Unlike create, reset needs the bench to be there: openBench refuses a missing one.
        openBench(options).reset(preset);
        std::cout << "reset bench " << options.bench << " (" << options.preset << ")\n";
    });

    auto* remove = app.add_subcommand("remove", "remove the bench");
    remove->callback([&] {
        // Not a usage error: the name is fine, the bench is just not there.
        if (!Bench::remove(options.bench))
            throw std::runtime_error("bench " + quote(options.bench) + " does not exist");
        std::cout << "removed bench " << options.bench << "\n";
    });

    auto* list = app.add_subcommand("list", "list this user's benches and their creators");
    // Captures nothing: the list covers the user's benches, not the one that --bench names.
    list->callback([] { printBenchList(std::cout, portvx::bench::listBenches()); });

    auto* prune = app.add_subcommand(
        "prune", "remove the benches whose creator is gone and that no process uses");
    // Prints one line for each bench that pruneBenches returns, so there is no output when nothing
    // was pruned.
    prune->callback([] {
        for (const std::string& name : portvx::bench::pruneBenches())
            std::cout << "removed bench " << name << "\n";
    });

    auto* addCard = app.add_subcommand("add-card", "add a card");
    addCard->add_option("DEVICE_ID", options.deviceId, "PCI device ID, hex")->required();
    addCard->add_option("--name", options.name, "card name (may be empty; default: the model's)");
    addCard->add_option("--base", options.base, "I/O base address, hex");
    addCard->add_option("--groups", options.groups, "8255 groups, 0 to 8 (default: the model's)");
    addCard->add_option("--group-offset", options.groupOffset, "offset of group 0, hex");
    addCard->add_option("--query-error", options.queryError,
                        "QueryCardInfo fails with this last-error code (decimal)");
    // The addCard pointer is captured by value because this local variable is gone when the
    // callback runs; the subcommand it points to is owned by the app and still exists. The
    // function needs it to ask which options were given.
    addCard->callback([&options, addCard] { addCardFromOptions(*addCard, options); });
}

// A line by its name (A0..C7), refused as a usage error.
int parseLine(const std::string& what, const std::string& text) {
    // The library's error is turned into a Refusal that names the argument (LINE, LINE_A or
    // LINE_B), so the user gets the allowed names and the --help hint.
    try {
        return Bench::lineFromName(text);
    } catch (const portvx::bench::Error&) {
        throw Refusal(what + " " + quote(text) + " is not a line A0..A7, B0..B7 or C0..C7");
    }
}

// Registers the commands for stuck lines, the Port C plug and shorts. Their callbacks parse every
// argument first and open the bench last, so a typing error is reported even when the bench does
// not exist.
void addFaultCommands(CLI::App& app, Options& options) {
    auto* stick = app.add_subcommand(
        "stick", "hold a line at a level whatever its direction (LEVEL 'free' frees it)");
    stick->add_option("CARD", options.card)->required();
    stick->add_option("GROUP", options.group)->required();
    stick->add_option("LINE", options.port, "A0..A7, B0..B7 or C0..C7")->required();
    stick->add_option("LEVEL", options.value, "0, 1 or free")->required();
    stick->callback([&] {
        const int card = parseIndex("CARD", options.card);
        const int group = parseIndex("GROUP", options.group);
        const int line = parseLine("LINE", options.port);
        // Three states in one value: "1" gives true, "0" gives false, and "free" leaves it empty,
        // which frees the line.
        std::optional<bool> level;
        if (options.value != "free")
            level = parseOnOff("LEVEL", options.value, "1", "0");
        openBench(options).stick(card, group, line, level);
    });

    auto* plugC =
        app.add_subcommand("port-c-plug", "plug or unplug the Port C plug (C0..C3 to C4..C7)");
    plugC->add_option("CARD", options.card)->required();
    plugC->add_option("GROUP", options.group)->required();
    plugC->add_option("STATE", options.onOff, "on or off")->required();
    plugC->callback([&] {
        const int card = parseIndex("CARD", options.card);
        const int group = parseIndex("GROUP", options.group);
        const bool on = parseOnOff("STATE", options.onOff, "on", "off");
        openBench(options).setPortCPlug(card, group, on);
    });

    auto* shortLines = app.add_subcommand("short", "short two lines of a group (--off: part them)");
    shortLines->add_option("CARD", options.card)->required();
    shortLines->add_option("GROUP", options.group)->required();
    shortLines->add_option("LINE_A", options.port, "A0..C7")->required();
    // LINE_B is kept in options.offset, because options.port already holds LINE_A.
    shortLines->add_option("LINE_B", options.offset, "A0..C7")->required();
    shortLines->add_flag("--off", options.off, "remove the short instead");
    shortLines->callback([&] {
        const int card = parseIndex("CARD", options.card);
        const int group = parseIndex("GROUP", options.group);
        const int a = parseLine("LINE_A", options.port);
        const int b = parseLine("LINE_B", options.offset);
        // Compares the parsed line numbers, not the texts, before the bench is opened.
        if (a == b)
            throw Refusal("LINE_A and LINE_B are both " + options.port);
        // The last argument is true to make the short and false, with --off, to remove it.
        openBench(options).shortLines(card, group, a, b, !options.off);
    });
}

void addSignalCommands(CLI::App& app, Options& options) {
    auto* pins =
        app.add_subcommand("pins", "drive the input pins of a port (VALUE 'off' releases)");
    pins->add_option("CARD", options.card)->required();
    pins->add_option("GROUP", options.group)->required();
    pins->add_option("PORT", options.port, "A, B or C")->required();
    pins->add_option("VALUE", options.value, "hex byte, or off")->required();
    pins->add_option("--mask", options.mask, "only the pins of these bits change, hex byte");
    pins->callback([&] {
        const int card = parseIndex("CARD", options.card);
        const int group = parseIndex("GROUP", options.group);
        const int port = parsePort(options.port);
        // Decided before parsing, since "off" is not a hex number. The 0 that value then gets is
        // not used, because releasePins takes no level.
        const bool release = options.value == "off";
        const uint32_t value = release ? 0 : parseHex("VALUE", options.value, 0xFF);
        // All eight pins unless --mask narrows them. For example, VALUE 05 with --mask 0F drives
        // bits 0 to 3 to 0101 and leaves bits 4 to 7 as they were. The mask limits a release in
        // the same way.
        uint32_t mask = 0xFF;
        if (!options.mask.empty()) {
            mask = parseHex("--mask", options.mask, 0xFF);
            // A zero mask would change no pin and still look like success, so it is refused.
            if (mask == 0)
                throw Refusal("--mask '" + options.mask + "' selects no pin");
        }
        Bench bench = openBench(options);
        if (release) {
            bench.releasePins(card, group, port, static_cast<uint8_t>(mask));
        } else {
            // The casts lose nothing: value and mask were both parsed with a limit of 0xFF.
            bench.drivePins(card, group, port, static_cast<uint8_t>(value),
                            static_cast<uint8_t>(mask));
        }
    });

    auto* control = app.add_subcommand(
        "control", "set what a group's control register reads back, without a mode write");
    control->add_option("CARD", options.card)->required();
    control->add_option("GROUP", options.group)->required();
    control->add_option("BYTE", options.value, "hex byte")->required();
    control->callback([&] {
        const int card = parseIndex("CARD", options.card);
        const int group = parseIndex("GROUP", options.group);
        const uint32_t value = parseHex("BYTE", options.value, 0xFF);
        openBench(options).setControlReadback(card, group, static_cast<uint8_t>(value));
    });

    auto* wrap = app.add_subcommand("wrap", "plug or unplug the wrap plug (Port A to Port B)");
    wrap->add_option("CARD", options.card)->required();
    wrap->add_option("GROUP", options.group)->required();
    wrap->add_option("STATE", options.onOff, "on or off")->required();
    wrap->callback([&] {
        const int card = parseIndex("CARD", options.card);
        const int group = parseIndex("GROUP", options.group);
        const bool on = parseOnOff("STATE", options.onOff, "on", "off");
        openBench(options).setWrapPlug(card, group, on);
    });

    // Called from here, so run does not call it itself; a second call would register the same
    // subcommand names twice.
    addFaultCommands(app, options);

    auto* driver = app.add_subcommand("driver", "make the kernel driver present or absent");
    driver->add_option("STATE", options.onOff, "present or absent")->required();
    driver->callback([&] {
        // The same parser as for on and off, given other words: "present" is true and "absent" is
        // false. There is no CARD, because the setting belongs to the bench as a whole.
        const bool present = parseOnOff("STATE", options.onOff, "present", "absent");
        openBench(options).setDriverPresent(present);
    });
}

void addRegisterCommands(CLI::App& app, Options& options) {
    auto* peek = app.add_subcommand("peek", "read a register without side effects");
    peek->add_option("CARD", options.card)->required();
    peek->add_option("OFFSET", options.offset, "hex")->required();
    peek->add_option("--width", options.width, "8, 16 or 32");
    peek->callback([&] {
        const int card = parseIndex("CARD", options.card);
        const uint32_t offset = parseHex("OFFSET", options.offset, 0xFFFFFFFF);
        // Checked before the width is used for the read and for the number of digits printed.
        checkWidth(options.width);
        const uint32_t value = openBench(options).peek(card, offset, options.width);
        // Four bits to a hex digit, so a width of 8 prints 2 digits, 16 prints 4 and 32 prints 8.
        std::cout << hexText(value, options.width / 4) << "\n";
    });

    auto* poke = app.add_subcommand("poke", "write a register");
    poke->add_option("CARD", options.card)->required();
    poke->add_option("OFFSET", options.offset, "hex")->required();
    poke->add_option("VALUE", options.value, "hex")->required();
    poke->add_option("--width", options.width, "8, 16 or 32");
    poke->callback([&] {
        const int card = parseIndex("CARD", options.card);
        const uint32_t offset = parseHex("OFFSET", options.offset, 0xFFFFFFFF);
        // Must come before the limit below, which shifts by the width: a negative or too large
        // shift is undefined.
        checkWidth(options.width);
        // The largest value that fits the width: 8 gives 0xFF and 16 gives 0xFFFF. 32 is handled
        // apart because shifting a 32-bit 1 by 32 is undefined. A larger VALUE is refused instead
        // of being cut down.
        const uint32_t limit = options.width == 32 ? 0xFFFFFFFF : (1u << options.width) - 1;
        const uint32_t value = parseHex("VALUE", options.value, limit);
        openBench(options).poke(card, offset, value, options.width);
    });
}

void addInspectCommands(CLI::App& app, Options& options) {
    auto* status = app.add_subcommand("status", "show cards, groups, ports and requests");
    status->add_flag("--json", options.json, "print it as JSON (schema in portvx-bench(1))");
    status->callback([&] {
        // Opened once and passed to either form of output; a missing bench is refused before
        // anything is printed.
        const Bench bench = openBench(options);
        if (options.json) {
            std::cout << jsonText(statusJson(bench)) << "\n";
        } else {
            printStatus(std::cout, bench);
        }
    });

    auto* catalogue = app.add_subcommand("catalogue", "list the simulated card models");
    catalogue->add_flag("--json", options.json, "print it as JSON (schema in portvx-bench(1))");
    // Opens no bench, so the catalogue can be listed before any has been created.
    catalogue->callback([&] {
        if (options.json) {
            std::cout << jsonText(catalogueJson()) << "\n";
        } else {
            printCatalogue(std::cout);
        }
    });
}

// The subcommand the user named, if the parse got that far.
CLI::App* namedSubcommand(CLI::App& app) {
    // Without an argument, CLI11 returns the subcommands that were parsed; with a filter, as in
    // run's loop, it returns the registered ones.
    const auto named = app.get_subcommands();
    return named.empty() ? nullptr : named.front();
}

// "CARD GROUP STATE": the positionals of a subcommand, in order.
std::string positionalNames(const CLI::App& command) {
    std::string names;
    for (const CLI::Option* option :
         command.get_options([](const CLI::Option* o) { return o->get_positional(); })) {
        // A space goes before each name but the first.
        names += (names.empty() ? "" : " ") + option->get_name();
    }
    return names;
}

// What was wrong, named as the user would look for it: a missing positional with the whole
// form of the subcommand ("wrap CARD GROUP STATE: STATE is missing"), an unknown subcommand by
// its name.
std::string parseErrorText(CLI::App& app, const CLI::ParseError& error) {
    CLI::App* command = namedSubcommand(app);
    if (!command) {
        // Leftover words are looked at before the type of the error, so "portvx-bench foo" is
        // answered with the unknown name and not with "a subcommand is required".
        const auto extra = app.remaining();
        if (!extra.empty())
            return "unknown subcommand " + quote(extra.front());
        if (dynamic_cast<const CLI::RequiredError*>(&error))
            return "a subcommand is required";
        return error.what();
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error)) {
        // The body returns at once, so just the first missing positional is named: "wrap 0" gives
        // "wrap CARD GROUP STATE: GROUP is missing", although STATE is missing too. If no
        // positional is missing, CLI11's own text is used below.
        for (const CLI::Option* option : command->get_options([](const CLI::Option* o) {
                 return o->get_positional() && o->get_required() && o->count() == 0;
             })) {
            return command->get_name() + " " + positionalNames(*command) + ": " +
                   option->get_name() + " is missing";
        }
    }
    return error.what();
}

// A usage error: its one line, ending with where the usage is (the subcommand's, when the user
// named one).
int usageError(CLI::App& app, const std::string& message) {
    // Also called for a Refusal thrown by a callback; a subcommand has been parsed by then, so the
    // hint names it, as in "run 'portvx-bench wrap --help' for usage".
    CLI::App* command = namedSubcommand(app);
    const std::string help =
        "portvx-bench" + (command ? " " + command->get_name() : std::string()) + " --help";
    std::cerr << "portvx-bench: " << oneLine(message) << "; run '" << help << "' for usage\n";
    return kRefused;
}

// Registers the subcommands, lets app.parse both read the arguments and run the chosen command,
// and turns what was thrown into one line on stderr and an exit status.
int run(int argc, char** argv) {
    CLI::App app{"portvx-bench: create, inspect and drive a virtual PORTVX bench"};
    app.set_version_flag("--version", "portvx-bench " PORTVX_VERSION);
    // Exactly one, which is what allows the subcommands to share the fields of Options.
    app.require_subcommand(1);
    Options options;
    // Set before the parse, so --bench overwrites it when given and a callback always finds a name
    // to use.
    options.bench = Bench::defaultName();
    addBenchOption(app, options);
    addCreateCommands(app, options);
    addSignalCommands(app, options);
    addRegisterCommands(app, options);
    addInspectCommands(app, options);
    addTraceCommand(app, options.bench);
    // Gets a reference to the bench name, not a copy: the record callback reads it after the parse
    // has stored --bench in it.
    addRecordCommand(app, options.bench);
    // Subcommands must be registered above the loop that follows: one added after it would accept
    // --bench only before its own name.
    addInterruptCommands(app, options.bench);
    // The bench option may follow the subcommand too.
    for (CLI::App* sub : app.get_subcommands({}))
        addBenchOption(*sub, options);

    try {
        // The command itself runs inside this call, so the handlers below see its exceptions as
        // well as the parser's.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        // In CLI11 the help and version requests are themselves ParseErrors, so they must be
        // caught before that type. app.exit prints the text asked for and returns 0.
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        return usageError(app, parseErrorText(app, error));
    } catch (const Refusal& error) {
        return usageError(app, error.what());
    } catch (const NotApplied& error) {
        // The command line was not at fault here or in the handlers below, so they print the
        // reason without a usage hint.
        std::cerr << "portvx-bench: " << oneLine(error.what()) << "\n";
        return kNotApplied;
    } catch (const TriggerMissed& error) {
        std::cerr << "portvx-bench: " << oneLine(error.what()) << "\n";
        return kTriggerMissed;
    } catch (const OutputFailed& error) {
        std::cerr << "portvx-bench: " << oneLine(error.what()) << "\n";
        return kOutputFailed;
    } catch (const Interrupted& error) {
        std::cerr << "portvx-bench: " << oneLine(error.what()) << "\n";
        // The shell's convention for a command ended by a signal: SIGINT, number 2, gives 130.
        return 128 + error.signal();
    } catch (const std::exception& error) {
        // Must stay last: NotApplied, Interrupted and others above derive from std::exception too
        // and would lose their own exit status here.
        std::cerr << "portvx-bench: " << oneLine(error.what()) << "\n";
        return kRefused;
    }
    // Reached only when the command returned without throwing. Output that could not be written,
    // such as a status sent to a full disk, still turns the run into a failure.
    if (const int error = outputError()) {
        std::cerr << "portvx-bench: cannot write the output: " << std::strerror(error) << "\n";
        return kOutputFailed;
    }
    return 0;
}

}  // namespace
}  // namespace benchtool

int main(int argc, char** argv) {
    return benchtool::run(argc, argv);
}
