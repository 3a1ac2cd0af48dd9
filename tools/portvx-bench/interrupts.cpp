// Subcommands for interrupts, counter signals, watchdogs, bench time and reboots.
#include "commands.h"

namespace benchtool {

void addInterruptCommands(CLI::App&, std::string&) {}

void printCardExtras(std::ostream&, const portvx::bench::Bench&, const portvx::bench::CardInfo&) {}

}  // namespace benchtool
