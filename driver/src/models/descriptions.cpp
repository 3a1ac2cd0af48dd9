// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// Card descriptions and the hardware configuration, read from JSON. Everything is checked here,
// once, so that the bench and the daemon can trust a description: a fault names the document, the
// card and the field, because the reader is someone editing a file under /etc.
#include "models/descriptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <system_error>
#include <utility>

#include "models/models.h"
#include "segment/segment.h"

namespace portvx::detail {

// The text of driver/data/cards.json, generated at build time.
extern const std::string_view kBuiltInCardsJson;

namespace {

using nlohmann::json;

// A file of exactly 1048576 bytes still passes; readConfigFile refuses one byte more.
constexpr size_t kMaxConfigBytes = 1 << 20;
// A PCI function has six base address registers, numbered 0 to 5.
constexpr int kMaxBar = 5;
// Three capture bytes for each group a card can have. parseInterrupt limits only their number
// here; the offsets may lie anywhere in the card's window.
constexpr size_t kMaxCaptureBytes = 3 * kMaxGroups;

// The names a description gives a kind and a TST mode, in the order of their values.
constexpr std::array<const char*, kKindCount> kKindNames = [] {
    // Filled from kKindModels at compile time, so that the index of a name is the value of its
    // kind. parseCard casts the index that choice finds straight to CardKind.
    std::array<const char*, kKindCount> names{};
    for (size_t i = 0; i < kKindCount; ++i)
        names[i] = kKindModels[i].name;
    return names;
}();
// parseCard casts the index to TstMode, so a name inserted out of order would silently give cards
// the wrong mode.
constexpr const char* kTstModeNames[] = {"free", "forced"};

std::string hexText(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Where in a document a value sits: "cards.json: card 3 ("VX-P24"): interrupt.clear[1]".
class Place {
  public:
    // The prefix names the document, and the card once that is known; the path inside it starts
    // empty and grows through field and item.
    explicit Place(std::string prefix) : prefix_(std::move(prefix)) {}

    // Returns a longer place and leaves this one as it was, so one place can be the base for many
    // fields: field("interrupt"), then field("clear"), then item(1) reads "interrupt.clear[1]".
    Place field(const std::string& name) const {
        return Place(prefix_, path_.empty() ? name : path_ + "." + name);
    }
    Place item(size_t index) const {
        return Place(prefix_, path_ + "[" + std::to_string(index) + "]");
    }
    // Never returns, and callers count on that: number dereferences its optional and choice ends
    // without a return value because a fault has left the function by then.
    [[noreturn]] void fail(const std::string& what) const {
        throw bench::Error(prefix_ + ": " + (path_.empty() ? "" : path_ + ": ") + what);
    }

  private:
    Place(std::string prefix, std::string path)
        : prefix_(std::move(prefix)), path_(std::move(path)) {}
    std::string prefix_;
    std::string path_;
};

// Device IDs as lspci writes them.
std::string idText(uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", id);
    return text;
}

// Both bounds belong to the range. number narrows its result to 32 bits, so max must not exceed
// 0xFFFFFFFF.
struct Range {
    uint64_t min = 0;
    uint64_t max = 0xFFFFFFFF;
    bool hex = true;  // how the bounds read in a message
};

std::string boundText(uint64_t value, bool hex) {
    return hex ? hexText(value) : std::to_string(value);
}

// Takes "0x" and 1 to 16 digits, which always fit 64 bits. from_chars knows no prefix in base 16,
// hence the start at the third character; it must also stop at the very end, so "0x1F" gives 31
// while "0x1G" gives nothing.
std::optional<uint64_t> hexString(const std::string& text) {
    if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return std::nullopt;
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data() + 2, end, value, 16);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// A JSON integer or a "0x.." string within `range`.
uint32_t number(const json& value, const Place& place, Range range) {
    // The order of the tests matters: is_number_integer also holds for unsigned values, and the
    // parser stores an integer as signed only when it is written with a minus sign. A fraction
    // such as 1.5 reaches the last branch and is refused.
    std::optional<uint64_t> parsed;
    if (value.is_number_unsigned()) {
        parsed = value.get<uint64_t>();
    } else if (value.is_number_integer()) {
        place.fail("must not be negative");
    } else if (value.is_string()) {
        parsed = hexString(value.get<std::string>());
        if (!parsed)
            place.fail("\"" + value.get<std::string>() + "\" is not a hex number (\"0x..\")");
    } else {
        place.fail("must be a whole number or a \"0x..\" string");
    }
    // Compared in 64 bits, before the narrowing below: "0x100000001" would otherwise pass as 1.
    if (*parsed < range.min || *parsed > range.max) {
        place.fail(boundText(*parsed, range.hex) + " is out of range (" +
                   boundText(range.min, range.hex) + " to " + boundText(range.max, range.hex) +
                   ")");
    }
    return static_cast<uint32_t>(*parsed);
}

// Hands the same value back, so that the check can wrap a lookup. The reference points into the
// parsed document and lives no longer than it.
const json& array(const json& value, const Place& place) {
    if (!value.is_array())
        place.fail("must be a list");
    return value;
}

void requireObject(const json& value, const Place& place) {
    if (!value.is_object())
        place.fail("must be an object");
}

// Refuses fields outside `known`, so that a misspelt field is a fault instead of a default.
void checkFields(const json& object, std::initializer_list<std::string_view> known,
                 const Place& place) {
    // The caller has made sure that this is an object; for a list, items() would yield the indices
    // as keys.
    for (const auto& [key, value] : object.items()) {
        if (std::find(known.begin(), known.end(), key) != known.end())
            continue;
        std::string list;
        for (const std::string_view name : known)
            list += (list.empty() ? "" : ", ") + std::string(name);
        place.fail("unknown field \"" + key + "\" (known: " + list + ")");
    }
}

// Null only when the field is absent. A field written as JSON null is present, and the type check
// of whoever reads it then refuses it.
const json* optionalField(const json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// The fault is reported at the enclosing object, since the missing field has no place of its own.
const json& requiredField(const json& object, const char* name, const Place& place) {
    const json* value = optionalField(object, name);
    if (!value)
        place.fail(std::string("\"") + name + "\" is missing");
    return *value;
}

std::string text(const json& value, const Place& place) {
    if (!value.is_string())
        place.fail("must be a string");
    return value.get<std::string>();
}

bool flag(const json& value, const Place& place) {
    if (!value.is_boolean())
        place.fail("must be true or false");
    return value.get<bool>();
}

// One of `names`, by its index.
size_t choice(const json& value, std::span<const char* const> names, const Place& place) {
    // The match is exact, upper and lower case included. The list for the message grows with each
    // miss, so it is complete when no name fits: "forced" among the TST modes returns 1, "Forced"
    // is refused with both names shown.
    const std::string given = text(value, place);
    size_t index = 0;
    std::string list;
    for (const char* name : names) {
        if (given == name)
            return index;
        list += (list.empty() ? "\"" : ", \"") + std::string(name) + "\"";
        ++index;
    }
    place.fail("\"" + given + "\" is not one of " + list);
}

// JSON objects take the last of two equal keys without a word; a key given twice in a file under
// /etc is a slip worth stopping at.
json parseDocument(std::string_view document, const std::string& origin) {
    // One set of keys for each object that is open at the moment, the innermost last. A key
    // therefore only clashes within its own object: {"a": {"a": 1}} passes, {"a": 1, "a": 2} does
    // not.
    std::vector<std::set<std::string>> open;
    std::string repeated;
    const json::parser_callback_t noteKeys = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) {
            open.emplace_back();
        } else if (event == json::parse_event_t::object_end && !open.empty()) {
            open.pop_back();
        } else if (event == json::parse_event_t::key && !open.empty() && repeated.empty() &&
                   !open.back().insert(parsed.get<std::string>()).second) {
            // Only noted here and thrown after the parse, so a syntax error further on is reported
            // in its place. The first repeated key is kept; the test for an empty `repeated` skips
            // later ones.
            repeated = parsed.get<std::string>();
        }
        // False would make the parser drop the value from the result.
        return true;
    };
    json parsed;
    try {
        parsed = json::parse(document.begin(), document.end(), noteKeys);
    } catch (const json::parse_error& error) {
        // what() opens with the library's own tag in brackets; the reader needs the rest.
        std::string what = error.what();
        // The search is for the bracket with its blank, and both are skipped. A text without such
        // a tag is passed on whole.
        const size_t tagEnd = what.find("] ");
        throw bench::Error(origin + ": " +
                           (tagEnd == std::string::npos ? what : what.substr(tagEnd + 2)));
    }
    if (!repeated.empty())
        throw bench::Error(origin + ": field \"" + repeated + "\" is given twice in one object");
    // Both callers look up fields in the result at once, so a document that is a list or a bare
    // value stops here.
    requireObject(parsed, Place(origin));
    return parsed;
}

// `window` must be the card's final one and not 0, or window - 1 would wrap round and admit any
// offset. parseLayout sees to both before parseCard gets to the interrupt.
RegisterStep parseStep(const json& value, uint32_t window, const Place& place) {
    requireObject(value, place);
    checkFields(value, {"read", "write", "modify", "width", "value", "keep"}, place);
    constexpr const char* kActions[] = {"read", "write", "modify"};
    RegisterStep step;
    int actions = 0;
    for (int i = 0; i < 3; ++i) {
        if (const json* offset = optionalField(value, kActions[i])) {
            // The index in kActions becomes the action, so the names must keep the order of
            // RegisterStep::Action.
            step.action = static_cast<RegisterStep::Action>(i);
            step.offset = number(*offset, place.field(kActions[i]), {0, window - 1});
            ++actions;
        }
    }
    // The count catches a step without an action as well as one with several, where the last
    // offset read would have won.
    if (actions != 1)
        place.fail("needs exactly one of \"read\", \"write\" and \"modify\"");
    if (const json* width = optionalField(value, "width")) {
        // The range is only a first sieve; 0 to 32 lets values such as 12 through, which the next
        // test refuses. Without the field the step keeps its default width.
        step.width = static_cast<int>(number(*width, place.field("width"), {0, 32, false}));
        if (step.width != 8 && step.width != 16 && step.width != 32)
            place.field("width").fail(std::to_string(step.width) + " is not 8, 16 or 32");
    }
    // The offset alone was checked above, now the whole access is. In a window of 0x100 bytes, 16
    // bits at 0xFE end at 0x100 and fit; 32 bits there would end at 0x102. The sum is made in 64
    // bits so that it cannot wrap.
    if (uint64_t{step.offset} + step.width / 8 > window) {
        place.fail("a " + std::to_string(step.width) + "-bit access at " + hexText(step.offset) +
                   " ends outside the window of " + hexText(window) + " bytes");
    }
    // The largest value the width can hold: 0xFF for 8 bits, 0xFFFF for 16. It bounds both "value"
    // and "keep".
    const Range fits{0, step.width == 32 ? 0xFFFFFFFFull : (1ull << step.width) - 1};
    const bool isRead = step.action == RegisterStep::Action::Read;
    const bool isModify = step.action == RegisterStep::Action::Modify;
    // A read takes neither field, a write needs "value", a modify needs both. A field the action
    // has no use for is a fault, in line with checkFields refusing unknown ones.
    if (isRead && optionalField(value, "value"))
        place.fail("a read takes no \"value\"");
    if (!isModify && optionalField(value, "keep"))
        place.fail("only a modify takes \"keep\"");
    if (!isRead)
        step.value = number(requiredField(value, "value", place), place.field("value"), fits);
    if (isModify)
        step.keepMask = number(requiredField(value, "keep", place), place.field("keep"), fits);
    return step;
}

void parseInterrupt(const json& value, CardDescription& card, const Place& place) {
    requireObject(value, place);
    checkFields(value, {"clear", "capture"}, place);
    const Place clearPlace = place.field("clear");
    const json& clear = array(requiredField(value, "clear", place), clearPlace);
    // Engaged even when the list turns out empty, so a card with "interrupt" and no clearing steps
    // stays distinct from a card without "interrupt".
    card.clearInterrupt.emplace();
    for (size_t i = 0; i < clear.size(); ++i)
        card.clearInterrupt->push_back(parseStep(clear[i], card.window, clearPlace.item(i)));
    if (const json* capture = optionalField(value, "capture")) {
        const Place capturePlace = place.field("capture");
        array(*capture, capturePlace);
        // The length is checked before any offset is read, so an overlong list gives this one
        // fault whatever its entries hold.
        if (capture->size() > kMaxCaptureBytes) {
            capturePlace.fail("lists " + std::to_string(capture->size()) +
                              " registers; a capture holds at most " +
                              std::to_string(kMaxCaptureBytes));
        }
        for (size_t i = 0; i < capture->size(); ++i) {
            card.captureOffsets.push_back(
                number((*capture)[i], capturePlace.item(i), {0, card.window - 1}));
        }
    }
}

// The layout fields, checked against each other once all are read.
void parseLayout(const json& value, CardDescription& card, const Place& place) {
    // An absent field leaves the default of CardDescription in place. The checks further down
    // therefore also compare given values with defaults, and a card that sets only "groups" can
    // fail on its window.
    if (const json* groups = optionalField(value, "groups"))
        card.groups = number(*groups, place.field("groups"), {0, kMaxGroups, false});
    if (const json* offset = optionalField(value, "groupOffset"))
        card.groupOffset = number(*offset, place.field("groupOffset"), {0, kMaxWindow - 1});
    if (const json* window = optionalField(value, "window"))
        card.window = number(*window, place.field("window"), {1, kMaxWindow});
    if (const json* cosGroups = optionalField(value, "cosGroups"))
        card.cosGroups = number(*cosGroups, place.field("cosGroups"), {0, kMaxGroups, false});
    // A group takes four bytes: 2 groups from 0x10 end at 0x18.
    const uint32_t groupsEnd = card.groupOffset + 4 * card.groups;
    // The first test matters for a card without groups: with offset and window both 0x100,
    // groupsEnd is 0x100 too and would pass the second test. It also rules out a window of 0,
    // which parseStep and parseInterrupt depend on when they compute window - 1.
    if (card.groupOffset >= card.window || groupsEnd > card.window) {
        place.field("window").fail(
            hexText(card.window) + " does not cover " + std::to_string(card.groups) +
            " groups from " + hexText(card.groupOffset) + " (up to " + hexText(groupsEnd) + ")");
    }
    if (card.cosGroups > card.groups) {
        place.field("cosGroups")
            .fail(std::to_string(card.cosGroups) + " is more than the card's " +
                  std::to_string(card.groups) + " groups");
    }
}

// `label` is the text behind `cardPlace`. It is passed on its own because the name is read first
// and then joined to it, so that later faults carry the name as well as the index.
CardDescription parseCard(const json& value, const Place& cardPlace, const std::string& label) {
    requireObject(value, cardPlace);
    CardDescription card;
    card.name = text(requiredField(value, "name", cardPlace), cardPlace.field("name"));
    // size() counts bytes, so a letter that takes two bytes in UTF-8 counts twice towards the
    // limit.
    if (card.name.empty() || card.name.size() >= static_cast<size_t>(kNameBytes)) {
        cardPlace.field("name").fail("must have 1 to " + std::to_string(kNameBytes - 1) +
                                     " characters");
    }
    const Place place(label + " (\"" + card.name + "\")");
    // Comes after the name so that an unknown field is reported with it. A misspelt "name" itself
    // shows up as missing instead.
    checkFields(value,
                {"name", "deviceIds", "kind", "groups", "groupOffset", "window", "cosGroups", "tst",
                 "bar", "interrupt", "note"},
                place);
    const Place idsPlace = place.field("deviceIds");
    const json& ids = array(requiredField(value, "deviceIds", place), idsPlace);
    // builtInDescriptions and modelOf take the front of this list, which must not be empty.
    if (ids.empty())
        idsPlace.fail("must list at least one device ID");
    for (size_t i = 0; i < ids.size(); ++i)
        card.deviceIds.push_back(number(ids[i], idsPlace.item(i), {0, 0xFFFF}));
    card.kind = static_cast<bench::CardKind>(
        choice(requiredField(value, "kind", place), kKindNames, place.field("kind")));
    // Has to run before parseInterrupt, which checks its offsets against card.window; the other
    // way round they would be held against the default window.
    parseLayout(value, card, place);
    if (const json* tst = optionalField(value, "tst"))
        card.tstMode = static_cast<bench::TstMode>(choice(*tst, kTstModeNames, place.field("tst")));
    if (const json* bar = optionalField(value, "bar"))
        card.bar = static_cast<int>(number(*bar, place.field("bar"), {0, kMaxBar, false}));
    // Checked to be a string and then dropped: the note is for readers of the file and does not
    // reach the description.
    if (const json* note = optionalField(value, "note"))
        text(*note, place.field("note"));
    if (const json* interrupt = optionalField(value, "interrupt"))
        parseInterrupt(*interrupt, card, place.field("interrupt"));
    return card;
}

std::vector<CardDescription> parseCards(const json& cards, const std::string& origin) {
    array(cards, Place(origin).field("cards"));
    std::vector<CardDescription> parsed;
    // Shared by all cards of this one document. The built-in list is not consulted, so a
    // configuration may describe a device ID that is built in; findDescription then prefers the
    // configured card.
    std::map<uint32_t, size_t> listedBy;  // device ID -> card index
    for (size_t i = 0; i < cards.size(); ++i) {
        const std::string label = origin + ": card " + std::to_string(i);
        CardDescription card = parseCard(cards[i], Place(label), label);
        for (size_t k = 0; k < card.deviceIds.size(); ++k) {
            // emplace leaves an existing entry alone, so `it` leads to the card that listed the ID
            // first.
            const auto [it, fresh] = listedBy.emplace(card.deviceIds[k], i);
            if (fresh)
                continue;
            // The current card is not in `parsed` yet, so an ID repeated within it needs its own
            // wording. For an earlier card the index is valid, as each finished round adds exactly
            // one card.
            const std::string other = it->second == i
                                          ? "this card"
                                          : "card " + std::to_string(it->second) + " (\"" +
                                                parsed[it->second].name + "\")";
            Place(label + " (\"" + card.name + "\")")
                .field("deviceIds")
                .item(k)
                .fail("device ID " + idText(card.deviceIds[k]) + " is already listed by " + other);
        }
        parsed.push_back(std::move(card));
    }
    return parsed;
}

// 0 is left out because parseConfig takes it to mean that no vendor was given. 0xFFFF is what
// reading the vendor ID of an absent PCI device returns.
uint16_t vendorId(const json& value, const Place& place) {
    return static_cast<uint16_t>(number(value, place, {1, 0xFFFE}));
}

// Keeps the order of the file. Numbers are compared, so 16 and "0x10" count as the same ID.
std::vector<uint32_t> claimedDevices(const json& value, const Place& place) {
    array(value, place);
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < value.size(); ++i) {
        const uint32_t id = number(value[i], place.item(i), {0, 0xFFFF});
        if (std::find(ids.begin(), ids.end(), id) != ids.end())
            place.item(i).fail(idText(id) + " is listed twice");
        ids.push_back(id);
    }
    return ids;
}

// A hex number of one to four digits, as PORTVX_CLAIM writes IDs.
std::optional<uint32_t> claimId(std::string_view text) {
    // No "0x" here: from_chars would stop at the x, and the text must be used up to its end. That
    // also refuses blanks, and the limit of four characters keeps the value within 0xFFFF.
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 16);
    if (text.empty() || text.size() > 4 || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// PORTVX_CLAIM="VVVV:DDDD[,DDDD...]" replaces what the file claims.
void applyClaimOverride(HardwareConfig& config, const std::string& claim) {
    const std::string name = "PORTVX_CLAIM=\"" + claim + "\"";
    // Always throws, which is why the code below each test can dereference its optional.
    const auto refuse = [&](const std::string& why) {
        throw bench::Error(name + ": " + why + " (expected VVVV:DDDD[,DDDD...] in hex)");
    };
    const size_t colon = claim.find(':');
    if (colon == std::string::npos)
        refuse("no ':' between the vendor and the device IDs");
    const std::optional<uint32_t> vendor = claimId(std::string_view(claim).substr(0, colon));
    if (!vendor || *vendor == 0 || *vendor == 0xFFFF)
        refuse("\"" + claim.substr(0, colon) + "\" is not a vendor ID");
    std::vector<uint32_t> devices;
    size_t start = colon + 1;
    // For "1234:0001,0002" the first round takes positions 5 to 8 and finds the comma at 9; the
    // second starts at 10, finds no comma, and ends at the size, 14. A trailing comma leads to one
    // more round with an empty item, which claimId refuses, as it does when nothing follows the
    // colon.
    while (true) {
        const size_t comma = std::min(claim.find(',', start), claim.size());
        const std::string item = claim.substr(start, comma - start);
        const std::optional<uint32_t> id = claimId(item);
        if (!id)
            refuse("\"" + item + "\" is not a device ID");
        // Compared by value, so "1" and "0001" are the same ID.
        if (std::find(devices.begin(), devices.end(), *id) != devices.end())
            refuse("device ID " + item + " is listed twice");
        devices.push_back(*id);
        if (comma == claim.size())
            break;
        start = comma + 1;
    }
    // Written only once the whole text has proved sound. Vendor and device IDs are replaced
    // together; the other settings and the card descriptions of the file stay.
    config.vendorId = static_cast<uint16_t>(*vendor);
    config.deviceIds = std::move(devices);
}

// The file's text; nullopt when there is no file. Anything else that stops the reading is a
// fault: a configuration that exists but is ignored would claim the wrong cards silently.
std::optional<std::string> readConfigFile(const std::string& path) {
    const auto refuse = [&](const std::string& why) { throw bench::Error(path + ": " + why); };
    // Non-blocking: a FIFO planted at the path must not stall the opener.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // Only ENOENT means that there is no file. Any other failure, such as missing permission, goes
    // on to be refused.
    if (fd < 0 && errno == ENOENT)
        return std::nullopt;
    if (fd < 0)
        refuse(std::string("cannot be opened: ") + std::strerror(errno));
    std::string content;
    struct stat info {};
    // Asked of the open descriptor, so the answer is about the very file that is read below, even
    // if the path is replaced meanwhile.
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    char buffer[4096];
    ssize_t got = 0;
    // Ends at the end of the file, on an error, or with the first piece that takes the content
    // past the limit, so a huge file is not read whole. For anything but a regular file it does
    // not start, and `got` stays 0.
    while (regular && content.size() <= kMaxConfigBytes &&
           (got = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        content.append(buffer, static_cast<size_t>(got));
    }
    // Saved before close, which may change errno. The refusals wait until after close because they
    // throw and would leave the descriptor open.
    const int readError = got < 0 ? errno : 0;
    ::close(fd);
    if (!regular)
        refuse("is not a regular file");
    if (readError != 0)
        refuse(std::string("cannot be read: ") + std::strerror(readError));
    if (content.size() > kMaxConfigBytes)
        refuse("is larger than " + std::to_string(kMaxConfigBytes) + " bytes");
    return content;
}

}  // namespace

const std::vector<CardDescription>& builtInDescriptions() {
    // Parsed on the first call and kept until the process ends, so pointers into the list stay
    // good; C++ lets one thread do it while others wait. If parsing throws, the list stays
    // uninitialised and the next call tries again.
    static const std::vector<CardDescription> descriptions = [] {
        std::vector<CardDescription> parsed =
            parseDescriptions(kBuiltInCardsJson, "built-in cards.json");
        std::stable_sort(parsed.begin(), parsed.end(), [](const auto& a, const auto& b) {
            return a.deviceIds.front() < b.deviceIds.front();
        });
        return parsed;
    }();
    return descriptions;
}

// The parameter hides the alias json, hence the full nlohmann::json in the body. Unlike
// parseConfig, this requires "cards" and accepts no other field.
std::vector<CardDescription> parseDescriptions(std::string_view json, const std::string& origin) {
    const nlohmann::json document = parseDocument(json, origin);
    checkFields(document, {"cards"}, Place(origin));
    return parseCards(requiredField(document, "cards", Place(origin)), origin);
}

const CardDescription* findDescription(const std::vector<CardDescription>& extra,
                                       uint32_t deviceId) {
    // The caller's list is searched first, so a configured card wins over a built-in one with the
    // same ID. The result points into one of the two lists: a match in `extra` is good only while
    // that vector lives unchanged.
    for (const auto* list : {&extra, &builtInDescriptions()}) {
        for (const CardDescription& description : *list) {
            const auto& ids = description.deviceIds;
            if (std::find(ids.begin(), ids.end(), deviceId) != ids.end())
                return &description;
        }
    }
    return nullptr;
}

// A deviceId of 0 picks the first ID of the description. Any other is taken as given, without a
// check that the description lists it. The BAR and the interrupt steps have no part in the model
// and must be taken from the description.
bench::CardModel modelOf(const CardDescription& description, uint32_t deviceId) {
    return bench::CardModel{
        .deviceId = deviceId != 0 ? deviceId : description.deviceIds.front(),
        .name = description.name,
        .kind = description.kind,
        .groups = description.groups,
        .groupOffset = description.groupOffset,
        .window = description.window,
        .cosGroups = description.cosGroups,
        .tstMode = description.tstMode,
    };
}

std::string configPath() {
    // A variable that is set but empty counts as not set.
    const char* path = std::getenv("PORTVX_CONFIG");
    return path && *path ? path : "/etc/portvx/portvx.conf";
}

HardwareConfig loadConfig(const std::string& path) {
    HardwareConfig config;
    if (const std::optional<std::string> content = readConfigFile(path)) {
        config = parseConfig(*content, path);
        // Set after parsing, because the assignment above replaces the whole config. It is set
        // only when a file was read.
        config.path = path;
    }
    // Applied last so that it wins over the file, and also when there is no file. A faulty file
    // has thrown by now, so the variable cannot stand in for one that does not parse.
    const char* claim = std::getenv("PORTVX_CLAIM");
    if (claim && *claim)
        applyClaimOverride(config, claim);
    return config;
}

HardwareConfig parseConfig(std::string_view json, const std::string& origin) {
    const nlohmann::json document = parseDocument(json, origin);
    const Place place(origin);
    checkFields(document, {"vendor", "devices", "portIo", "allowResets", "cards"}, place);
    HardwareConfig config;
    if (const nlohmann::json* vendor = optionalField(document, "vendor"))
        config.vendorId = vendorId(*vendor, place.field("vendor"));
    if (const nlohmann::json* devices = optionalField(document, "devices"))
        config.deviceIds = claimedDevices(*devices, place.field("devices"));
    // Checked once both fields are read, so their order in the file does not matter. A vendor
    // without devices is accepted. Since vendorId refuses a written 0, a 0 here means that the
    // field was absent.
    if (!config.deviceIds.empty() && config.vendorId == 0)
        place.field("devices").fail("device IDs are claimed under a \"vendor\", which is missing");
    if (const nlohmann::json* portIo = optionalField(document, "portIo"))
        config.allowPortIo = flag(*portIo, place.field("portIo"));
    if (const nlohmann::json* resets = optionalField(document, "allowResets"))
        config.allowResets = flag(*resets, place.field("allowResets"));
    if (const nlohmann::json* cards = optionalField(document, "cards"))
        config.descriptions = parseCards(*cards, origin);
    return config;
}

}  // namespace portvx::detail
