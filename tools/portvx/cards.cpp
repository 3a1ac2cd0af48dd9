// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// portvx list, read and write: the cards and their registers.
#include <iostream>
#include <string>

#include "commands.h"
#include "portvx.h"

namespace portvxcli {

namespace {

// Lists the cards of the chosen backend and reads or writes one register of a card. For a listing,
// factsOf collects what the driver says about a card into this struct, and either printFacts or
// jsonOf renders it, so text and JSON come from the same queries. The register commands parse
// their arguments first, then take the backend, check the card and make one access of the width
// asked for. Text output starts with the backend, while JSON output carries it inside the single
// object printed at the end.
struct CardFacts {
    int32_t card = 0;
    uint32_t deviceId = 0;
    uint32_t base = 0;
    std::string name;
    int32_t groups = 0;
    uint32_t groupOffset = 0;
    bool interrupts = false;
    uint32_t cosGroups = 0;
    uint32_t error = 0;  // the card cannot be queried: why
};

// A card that fails the first query comes back with only its number and a nonzero error; the other
// fields keep their defaults. Both renderers must therefore test error before they use anything
// else.
CardFacts factsOf(int32_t card) {
    CardFacts facts;
    facts.card = card;
    char name[256] = {};
    // Passed by address along with the buffer, to tell the driver how much room the name has.
    uint32_t nameSize = sizeof name;
    if (!QueryCardInfo(card, &facts.deviceId, &facts.base, &nameSize, name)) {
        // Fetched at once, before another driver call can replace it.
        facts.error = PortvxGetLastError();
        return facts;
    }
    facts.name = name;
    facts.groups = PortvxCardGroups(card, &facts.groupOffset);
    // Only a result of exactly 1 counts as yes.
    facts.interrupts = PortvxCardInterrupts(card, &facts.cosGroups) == 1;
    return facts;
}

// Adds a plain "s" for every count but 1, zero included: "0 cards", "1 card", "2 cards". It does
// not suit nouns with another plural.
std::string plural(uint32_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

void printFacts(const CardFacts& facts) {
    std::cout << "card " << facts.card << ": ";
    if (facts.error) {
        std::cout << "cannot be queried: " << PortvxErrorName(facts.error) << "\n";
        return;
    }
    std::cout << hex(facts.deviceId, 4) << " " << facts.name << ", base " << hex(facts.base, 4)
              << ", " << plural(static_cast<uint32_t>(facts.groups), "8255 group");
    // The offset of the first group means something only when there is a group.
    if (facts.groups > 0)
        std::cout << " at +" << hex(facts.groupOffset, 2);
    std::cout << ", interrupts " << (facts.interrupts ? "yes" : "no") << ", change-of-state "
              << (facts.cosGroups ? plural(facts.cosGroups, "group") : std::string("no")) << "\n";
}

// A card that cannot be queried has just the keys "card" and "error", so a reader of the JSON must
// look for "error" first. Numbers stay numbers here, not the hex text that printFacts shows.
Json jsonOf(const CardFacts& facts) {
    Json card{{"card", facts.card}};
    if (facts.error) {
        card["error"] = PortvxErrorName(facts.error);
        return card;
    }
    card["deviceId"] = facts.deviceId;
    card["base"] = facts.base;
    card["name"] = facts.name;
    card["groups"] = facts.groups;
    card["groupOffset"] = facts.groupOffset;
    card["interrupts"] = facts.interrupts;
    card["cosGroups"] = facts.cosGroups;
    return card;
}

// The largest value that fits the width: 8 gives 0xFF and 16 gives 0xFFFF. Width 32 needs its own
// case, because shifting a 32-bit value by 32 is undefined.
uint32_t widthMax(int width) {
    return width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

// The command line admits only 8, 16 and 32, so the default case is the 32-bit access. The result
// does not tell whether the read worked; the caller has to ask for the last error.
uint32_t readAt(int32_t card, uint32_t offset, int width) {
    switch (width) {
        case 8:
            return RelInPortB(card, offset);
        case 16:
            return RelInPort(card, offset);
        default:
            return RelInPortL(card, offset);
    }
}

// Returns the driver's own result, where 0 means that the write failed.
int32_t writeAt(int32_t card, uint32_t offset, uint32_t value, int width) {
    switch (width) {
        case 8:
            return RelOutPortB(card, offset, value);
        case 16:
            return RelOutPort(card, offset, value);
        default:
            return RelOutPortL(card, offset, value);
    }
}

std::string accessText(int32_t card, uint32_t offset, int width) {
    return std::to_string(width) + "-bit access to card " + std::to_string(card) + " at " +
           hex(offset, 2);
}

}  // namespace

void listCards(const Options& options) {
    const Backend taken = backend();
    const int32_t count = GetNumCards();
    if (options.json) {
        Json list;
        addBackend(list, taken);
        // Set even before the loop, so that a backend with no cards gives an empty array and not a
        // missing key.
        list["cards"] = Json::array();
        for (int32_t card = 0; card < count; ++card)
            list["cards"].push_back(jsonOf(factsOf(card)));
        std::cout << list.dump() << "\n";
        return;
    }
    printBackend(taken);
    std::cout << plural(static_cast<uint32_t>(count), "card") << "\n";
    for (int32_t card = 0; card < count; ++card)
        printFacts(factsOf(card));
}

bool listCardsOk(const Options& options) {
    listCards(options);
    // No backend at all (the driver said why on stderr, as the first line says): a failure.
    return backend().kind != PORTVX_BACKEND_NONE;
}

void readRegister(const Options& options) {
    const int32_t card = parseCard(options.card);
    const uint32_t offset = parseHex("OFFSET", options.offset, 0xFFFFFFFFu);
    const Backend taken = backend();
    if (!options.json)
        printBackend(taken);
    requireCard(card);
    const uint32_t value = readAt(card, offset, options.width);
    // Any value can be a valid register content, so only the last error tells a failed read from a
    // real one.
    if (PortvxGetLastError() != PORTVX_ERROR_SUCCESS)
        failWithLastError("the " + accessText(card, offset, options.width) + " failed");
    if (options.json) {
        Json read;
        addBackend(read, taken);
        read["card"] = card;
        read["offset"] = offset;
        read["width"] = options.width;
        read["value"] = value;
        std::cout << read.dump() << "\n";
        return;
    }
    // One hex digit for every 4 bits: 2 digits for width 8, 4 for 16 and 8 for 32.
    std::cout << hex(value, options.width / 4) << "\n";
}

void writeRegister(const Options& options) {
    const int32_t card = parseCard(options.card);
    const uint32_t offset = parseHex("OFFSET", options.offset, 0xFFFFFFFFu);
    // The limit follows the width, so with --width 8 the highest value is FF. This comes before
    // the card is touched.
    const uint32_t value = parseHex("VALUE", options.value, widthMax(options.width));
    const Backend taken = backend();
    if (!options.json)
        printBackend(taken);
    requireCard(card);
    if (!writeAt(card, offset, value, options.width))
        failWithLastError("the " + accessText(card, offset, options.width) + " failed");
    if (options.json) {
        Json written;
        addBackend(written, taken);
        written["card"] = card;
        written["offset"] = offset;
        written["width"] = options.width;
        written["value"] = value;
        std::cout << written.dump() << "\n";
    }
}

}  // namespace portvxcli
