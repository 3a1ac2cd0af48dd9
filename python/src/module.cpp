// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// _portvx: the driver's C API and the bench API for Python. The package portvx (portvx/*.py)
// is the face users see; this module does the calls and turns last-error codes into exceptions.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_binding.h"
#include "edges.h"
#include "errors.h"
#include "fast_access.h"
#include "portvx.h"
#include "waits.h"

namespace py = pybind11;

namespace pyportvx {
namespace {

// Binds the driver's C calls to Python: a wrapper makes the call, judges its result or the
// last-error code, and raises with the name of the public call that failed. The free functions
// count cards and build CardInfo snapshots. A Card holds nothing but a checked number, which its
// methods pass on to the driver. Waits go through runBlocking, which runs the driver call on a
// worker thread, and waitEnded turns the outcome into true, false or an exception. The module body
// at the end ties these to their Python names and lets the other units add theirs.
struct CardInfo {
    int32_t number = 0;
    uint32_t deviceId = 0;
    uint32_t base = 0;
    std::string name;
    bool isVirtual = false;  // a card of the virtual bench, not a real one
};

// The backend the driver took: ("bench" | "hardware" | "none", why).
py::tuple backend() {
    // Zeroed, so that std::string(why) finds a terminator even if the call writes nothing.
    char why[512] = {};
    const int32_t kind = PortvxGetBackend(why, sizeof why);
    // A kind other than the two known ones reads as "none".
    const char* name = kind == PORTVX_BACKEND_BENCH      ? "bench"
                       : kind == PORTVX_BACKEND_HARDWARE ? "hardware"
                                                         : "none";
    return py::make_tuple(name, std::string(why));
}

// The card's 8255 groups as the driver's description of it says: (count, offset of group 0).
py::tuple cardGroups(int32_t number) {
    uint32_t firstOffset = 0;
    // A negative count is the failure sign; zero groups is a valid answer and is returned as such.
    const int32_t groups = PortvxCardGroups(number, &firstOffset);
    if (groups < 0)
        throwLastError("Card(" + std::to_string(number) + ").groups");
    return py::make_tuple(groups, firstOffset);
}

// Asks for the card's identity until the name fits its buffer. A reported size of 300 against the
// first 256 bytes grows the buffer to 300 and asks again; a size of 12 ends the loop with a name
// of 11 characters.
CardInfo queryCard(int32_t number) {
    // Filled in the order of CardInfo's fields, so reordering the struct means changing this line
    // too. The null buffer asks for the backend's kind without its reason.
    CardInfo info{number, 0, 0, {}, PortvxGetBackend(nullptr, 0) == PORTVX_BACKEND_BENCH};
    std::vector<char> name(256);
    for (;;) {
        // Goes in as the buffer's capacity and comes back as the size the name needs, so it is set
        // afresh on each pass.
        auto size = static_cast<uint32_t>(name.size());
        if (!QueryCardInfo(number, &info.deviceId, &info.base, &size, name.data()))
            throwLastError("Card(" + std::to_string(number) + ").info()");
        if (size <= name.size()) {
            // The size counts the terminating zero. A size of 0 is tested first because 0 - 1
            // would wrap round to the largest uint32_t.
            info.name.assign(name.data(), size ? size - 1 : 0);
            return info;
        }
        name.resize(size);
    }
}

int32_t cardCount() {
    const int32_t count = GetNumCards();
    // The count alone does not tell a failure, so the last-error code decides; read it before
    // another driver call can replace it.
    if (PortvxGetLastError() != PORTVX_ERROR_SUCCESS)
        throwLastError("portvx.card_count()");
    return count;
}

// All or nothing: one card that fails to answer throws and the cards gathered so far are dropped.
// No cards gives an empty list.
std::vector<CardInfo> allCards() {
    std::vector<CardInfo> cards;
    const int32_t count = cardCount();
    for (int32_t number = 0; number < count; ++number)
        cards.push_back(queryCard(number));
    return cards;
}

// A card of the driver, by number. Every call checks the last-error code.
class Card {
  public:
    // Checks the number once, against the count at this moment; the methods do not check it again.
    // With three cards 0 to 2 pass, and 3 raises "Card(3): card 3 is not in 0-2". A failure to
    // count raises its own error first.
    explicit Card(int32_t number) : number_(number) {
        const int32_t count = cardCount();
        if (number < 0 || number >= count)
            throw DriverError(PORTVX_ERROR_BAD_CARD,
                              "Card(" + std::to_string(number) + "): card " +
                                  std::to_string(number) +
                                  (count ? " is not in 0-" + std::to_string(count - 1)
                                         : " does not exist: there are no cards"));
    }
    int32_t number() const { return number_; }
    CardInfo info() const { return queryCard(number_); }

    bool waitIrq(std::optional<double> timeout) const {
        const int32_t card = number_;
        const WaitOutcome outcome = runBlocking(
            card, [card] { return WaitForIRQ(card); }, timeout);
        return waitEnded(outcome, "Card.wait_irq");
    }

    // Returns three bytes per group, so 2 groups give 6 bytes, or None when the timeout ended the
    // wait.
    std::optional<py::bytes> waitCos(uint32_t groups, std::optional<double> timeout) const {
        // A change-of-state card reports a few groups; refuse a size that is no card's before
        // making a buffer of it.
        if (groups == 0 || groups > 255)
            throw DriverError(PORTVX_ERROR_BAD_ARGUMENT, "Card.wait_cos(" + std::to_string(groups) +
                                                             "): groups " + std::to_string(groups) +
                                                             " is not in 1-255");
        // The worker writes straight into this local buffer. That holds because runBlocking joins
        // the worker before it returns or unwinds; the buffer must not be resized while the call
        // runs.
        std::string buffer(3 * groups, '\0');
        const int32_t card = number_;
        auto* data = reinterpret_cast<uint8_t*>(buffer.data());
        const WaitOutcome outcome = runBlocking(
            card, [card, groups, data] { return COSWaitForIRQ(card, groups, data); }, timeout);
        if (!waitEnded(outcome, "Card.wait_cos"))
            return std::nullopt;
        return py::bytes(buffer);
    }

    // True when a request was aborted, and also when the driver reports that the request's owner
    // died. A zero return with no error code gives false; other codes raise.
    bool abort() const {
        if (AbortRequest(number_))
            return true;
        const uint32_t error = PortvxGetLastError();
        if (error == PORTVX_ERROR_OWNER_DIED)
            return true;
        if (error != PORTVX_ERROR_SUCCESS)
            raiseError(error, callOnCard("Card.abort"));
        return false;
    }

    // Shared by the watchdog calls that take just the card number and return zero on failure. The
    // name serves the error message alone.
    void watchdogCall(int32_t (*call)(int32_t), const char* name) const {
        if (!call(number_))
            throwLastError(callOnCard(name));
    }
    // Returns the value the driver call gave back, not the one asked for. A double leaves no room
    // for a failure sign, so the last-error code is checked instead.
    double watchdogSetTimeout(double ms, double clockMhz) const {
        const double set = WDGSetTimeout(number_, ms, clockMhz);
        checkLastError([this] { return callOnCard("Card.watchdog_set_timeout"); });
        return set;
    }
    double watchdogSetResetDuration(double duration, double clockMhz) const {
        const double set = WDGSetResetDuration(number_, duration, clockMhz);
        checkLastError([this] { return callOnCard("Card.watchdog_set_reset_duration"); });
        return set;
    }
    double watchdogTemperature() const {
        const double celsius = WDGReadTemp(number_);
        checkLastError([this] { return callOnCard("Card.watchdog_temperature"); });
        return celsius;
    }
    // Zero may be a real status, so here too only the last-error code tells a failure.
    uint32_t watchdogStatus() const {
        const uint32_t status = WDGReadStatus(number_);
        checkLastError([this] { return callOnCard("Card.watchdog_status"); });
        return status;
    }
    void watchdogHandleIrq(uint32_t action) const {
        if (!WDGHandleIRQ(number_, action))
            throwLastError(callOnCard("Card.watchdog_handle_irq"));
    }

  private:
    // "Card.watchdog_temperature() on card 2": a public call on this card, as a message names it.
    std::string callOnCard(const char* call) const {
        return std::string(call) + "() on card " + std::to_string(number_);
    }

    // True: an interrupt came; false: this side's timeout aborted the wait. Anything else
    // raises, a Ctrl-C included (its exception is already set).
    bool waitEnded(const WaitOutcome& outcome, const char* call) const {
        // Tested first, even if the call also returned a result: Python's exception is already
        // set, and returning normally with it pending would be an error in CPython.
        if (outcome.interrupted)
            throw py::error_already_set();
        // Comes before the timeout test, so an interrupt that arrives just as the timeout passes
        // is still reported and not lost.
        if (outcome.result)
            return true;
        // Both conditions are needed: an aborted wait without this side's timeout was ended by
        // some other abort, and that raises.
        if (outcome.timedOut && outcome.lastError == PORTVX_ERROR_ABORTED)
            return false;
        // A failed wait that left no error code is raised as aborted, so that the exception does
        // not carry the success code.
        raiseError(
            outcome.lastError == PORTVX_ERROR_SUCCESS ? PORTVX_ERROR_ABORTED : outcome.lastError,
            callOnCard(call));
    }

    int32_t number_;
};

void useBench(const std::string& name) {
    if (!PortvxUseBench(name.c_str()))
        throwLastError("Bench.attach_driver() of bench " + name);
}

}  // namespace
}  // namespace pyportvx

PYBIND11_MODULE(_portvx, m) {
    using namespace pyportvx;
    m.doc() = "The driver's C API and the bench API; use the package portvx instead.";
    registerErrors(m);

    // Registered before the functions that return it, so that pybind11 puts the Python name into
    // their signatures. No init is bound, so Python code cannot construct one.
    py::class_<CardInfo>(m, "CardInfo", "Identity of a card, as QueryCardInfo gives it.")
        .def_readonly("number", &CardInfo::number, "Card number, 0 up.")
        .def_readonly("device_id", &CardInfo::deviceId, "The card's PCI device ID.")
        .def_readonly("base", &CardInfo::base, "Base address of the card's register window.")
        .def_readonly("virtual", &CardInfo::isVirtual,
                      "True for a card of the virtual bench, False for a real one.")
        .def_property_readonly(
            "name", [](const CardInfo& c) { return decodedText(c.name); },
            "Model name (UTF-8 decoded; a byte that is no UTF-8 reads as U+FFFD).")
        .def("__repr__", [](const CardInfo& c) {
            // The ID is padded to four hex digits and the base is not: 0x0101 and 0x300, for
            // example. The name goes through repr, which quotes it and escapes control characters.
            return "CardInfo(number=" + std::to_string(c.number) + ", device_id=0x" +
                   py::str("{:04X}").attr("format")(c.deviceId).cast<std::string>() + ", base=0x" +
                   py::str("{:X}").attr("format")(c.base).cast<std::string>() +
                   ", name=" + py::repr(decodedText(c.name)).cast<std::string>() + ")";
        });

    m.def("cards", &allCards, "Every card the driver sees, in card number order.");
    m.def("card_count", &cardCount, "How many cards the driver sees.");
    m.def("backend", &backend, "The backend the driver took and why: (name, why).");
    m.def("_card_groups", &cardGroups, py::arg("number"));
    m.def("use_bench", &useBench, py::arg("name"),
          "Point this process's driver at the bench of that name (it must exist).");

    // The timeouts have no default here: a caller passes None for a wait without limit, which
    // pybind11/stl.h turns into an empty optional.
    py::class_<Card>(m, "Card")
        .def(py::init<int32_t>(), py::arg("number"))
        .def_property_readonly("number", &Card::number)
        .def("info", &Card::info)
        .def("_wait_irq", &Card::waitIrq, py::arg("timeout"))
        .def("_wait_cos", &Card::waitCos, py::arg("groups"), py::arg("timeout"))
        .def("abort", &Card::abort)
        .def("watchdog_init", [](const Card& c) { c.watchdogCall(WDGInit, "Card.watchdog_init"); })
        .def("watchdog_start",
             [](const Card& c) { c.watchdogCall(WDGStart, "Card.watchdog_start"); })
        .def("watchdog_stop", [](const Card& c) { c.watchdogCall(WDGStop, "Card.watchdog_stop"); })
        .def("watchdog_pet", [](const Card& c) { c.watchdogCall(WDGPet, "Card.watchdog_pet"); })
        .def("watchdog_set_timeout", &Card::watchdogSetTimeout, py::arg("ms"), py::arg("clock_mhz"))
        .def("watchdog_set_reset_duration", &Card::watchdogSetResetDuration, py::arg("duration"),
             py::arg("clock_mhz"))
        .def("watchdog_temperature", &Card::watchdogTemperature)
        .def("watchdog_status", &Card::watchdogStatus)
        .def("watchdog_handle_irq", &Card::watchdogHandleIrq, py::arg("action"));

    registerBench(m);
    registerFastAccess(m);
    registerRegisterRules(m);
    registerEdges(m);
}
