// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The bench segment: shared between processes, private to its user, refused when not ours.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "portvx.h"
#include "testsupport/segment_layout.h"
#include "testsupport/testsupport.h"

namespace {

using namespace std::chrono_literals;

using portvx::bench::Bench;
using portvx::bench::Error;
using testsupport::PrivateBench;

// Runs the probe with the given bench name and arguments; returns its "result error" line.
std::string probe(const std::string& bench, const std::string& arguments) {
    // The bench name reaches the probe through its environment, set for that one command only. The
    // single quotes keep the shell from splitting the name, while the arguments stay unquoted so
    // that they become separate words.
    const std::string command =
        "PORTVX_BENCH='" + bench + "' " + PORTVX_PROBE + " " + arguments + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "popen failed";
    std::array<char, 256> line{};
    // A probe that dies before printing gives an empty string, which matches none of the expected
    // answers. Callers thus notice a crash without looking at the exit status.
    std::string output = fgets(line.data(), line.size(), pipe) ? line.data() : "";
    pclose(pipe);
    if (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

// User 1000 and the bench "lab" give "/portvx.1000.lab". This has to match the name the library
// builds itself, or the planted segments would lie where no open looks for them.
std::string segmentFile(const std::string& name) {
    return "/portvx." + std::to_string(geteuid()) + "." + name;
}

// A raw segment of our own making under a bench name, removed at the end.
class RawSegment {
  public:
    RawSegment(const std::string& name, size_t size) : name_(name) {
        // O_EXCL below fails if the name is taken, so a leftover from an earlier run has to go
        // first.
        Bench::remove(name_);
        fd_ = shm_open(segmentFile(name_).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        // The file grows from empty, so all its bytes read as zero. If sizing fails, the
        // descriptor becomes -1, which the tests check before going on.
        if (fd_ >= 0 && ftruncate(fd_, static_cast<off_t>(size)) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    // Removal in the destructor also covers a test that returns early from a failed assertion.
    ~RawSegment() {
        if (fd_ >= 0)
            close(fd_);
        Bench::remove(name_);
    }
    // The object keeps ownership: callers may change the file's mode or owner through this
    // descriptor but must not close it.
    int fd() const { return fd_; }

  private:
    std::string name_;
    int fd_ = -1;
};

// The process id keeps test runs going on at the same time from removing or opening each other's
// benches.
std::string uniqueName(const char* what) {
    return std::string(what) + "-" + std::to_string(getpid());
}

TEST(Segment, TwoProcessesShareOneBench) {
    PrivateBench bench;
    // The probe's answer is the call's result and then the last error: "1 0" is a successful
    // write. The arguments are card, offset and value, so this makes all ports of the first group
    // outputs.
    EXPECT_EQ(probe(bench.name(), "out8 1 3 0x80"), "1 0");
    EXPECT_EQ(probe(bench.name(), "out8 1 0 0x5A"), "1 0");
    EXPECT_EQ(RelInPortB(1, 0), 0x5A);
    RelOutPortB(1, 0, 0xC3);
    // The other direction: a value written here is read by the probe, which prints it in decimal,
    // "195 0".
    EXPECT_EQ(probe(bench.name(), "in8 1 0"), std::to_string(0xC3) + " 0");
}

TEST(Segment, IsPrivateToItsOwner) {
    PrivateBench bench;
    struct stat info {};
    ASSERT_EQ(stat(("/dev/shm" + segmentFile(bench.name())).c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_uid, geteuid());
}

TEST(Segment, BadNamesAreRefusedBeforeAnyPath) {
    for (const std::string& name : std::vector<std::string>{"", "../etc", "a/b", "dot..dot/x", "..",
                                                            "sp ace", std::string(65, 'x')}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Bench::isValidName(name));
        // The open must refuse by itself; callers need not have asked isValidName first.
        EXPECT_THROW(Bench::open(name), Error);
    }
    EXPECT_TRUE(Bench::isValidName("lab-2.test_A"));
    // The driver reports a bad PORTVX_BENCH as no bench at all, not as a crash.
    EXPECT_EQ(probe("../../tmp/x", "cards"), "0 " + std::to_string(PORTVX_ERROR_NO_BENCH));
}

TEST(Segment, RefusesSegmentsThatAreNotOurs) {
    const std::string tooSmall = uniqueName("small");
    // Owner and mode are right here; the file is just far too short to hold a Segment.
    RawSegment small(tooSmall, 64);
    ASSERT_GE(small.fd(), 0);
    EXPECT_THROW(Bench::open(tooSmall), Error);
    EXPECT_EQ(probe(tooSmall, "cards"), "0 " + std::to_string(PORTVX_ERROR_NO_BENCH));

    const std::string zeros = uniqueName("zeros");
    // Size, owner and mode are right and the content is all zeros, so only the missing magic can
    // be the reason. The message is checked to make sure of it.
    RawSegment blank(zeros, sizeof(portvx::detail::Segment));
    ASSERT_GE(blank.fd(), 0);
    try {
        Bench::open(zeros);
        FAIL() << "a segment without the magic was accepted";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("not a PORTVX bench"), std::string::npos);
    }

    const std::string open = uniqueName("open");
    RawSegment wide(open, sizeof(portvx::detail::Segment));
    // The mode is widened on the open file because the umask would cut down a mode given at
    // creation.
    ASSERT_EQ(fchmod(wide.fd(), 0666), 0);
    EXPECT_THROW(Bench::open(open), Error);

    // Giving a file to another user takes root's rights, so other users skip this part.
    if (geteuid() == 0) {
        const std::string foreign = uniqueName("foreign");
        RawSegment other(foreign, sizeof(portvx::detail::Segment));
        ASSERT_EQ(fchown(other.fd(), 4242, 4242), 0);
        try {
            Bench::open(foreign);
            FAIL() << "another user's segment was accepted";
        } catch (const Error& error) {
            // This segment has no magic either, so the message has to show that ownership was the
            // ground for refusal.
            EXPECT_NE(std::string(error.what()).find("another user"), std::string::npos);
        }
    }
}

TEST(Segment, RefusesAnotherLayoutVersion) {
    PrivateBench bench;
    // The version is changed directly in the shared memory, so the probe's process meets the same
    // value.
    testsupport::segmentOf(bench).version = portvx::detail::kLayoutVersion + 1;
    EXPECT_THROW(Bench::open(bench.name(), false), Error);
    EXPECT_EQ(probe(bench.name(), "cards"), "0 " + std::to_string(PORTVX_ERROR_NO_BENCH));
    // With the version put back the five cards are there again, so the refusals neither rebuilt
    // nor altered the segment.
    testsupport::segmentOf(bench).version = portvx::detail::kLayoutVersion;
    EXPECT_EQ(probe(bench.name(), "cards"), "5 0");
}

TEST(Segment, FirstUseCreatesTheLabAndRemoveDeletesIt) {
    const std::string name = uniqueName("fresh");
    Bench::remove(name);
    // The probe is the first to use this name, and its driver call alone creates the bench with
    // the lab's five cards.
    EXPECT_EQ(probe(name, "cards"), "5 0");
    EXPECT_TRUE(Bench::exists(name));
    EXPECT_TRUE(Bench::remove(name));
    // The result says whether there was anything to delete, so a second removal returns false.
    EXPECT_FALSE(Bench::remove(name));
}

TEST(Segment, AnOpenSaysWhetherItCreatedTheBenchAndFromWhichPreset) {
    const std::string name = uniqueName("made");
    Bench::remove(name);
    {
        // The handle lives only in this block. The bench outlasts it, so the next open finds an
        // existing segment.
        const Bench made = Bench::open(name, true, portvx::bench::Preset::Rack);
        EXPECT_TRUE(made.created());
        EXPECT_EQ(made.preset(), portvx::bench::Preset::Rack);
    }
    // A second creator finds it made: its own preset was not applied.
    Bench found = Bench::open(name, true, portvx::bench::Preset::Lab);
    EXPECT_FALSE(found.created());
    EXPECT_EQ(found.preset(), portvx::bench::Preset::Rack);
    found.reset(portvx::bench::Preset::NoDriver);
    EXPECT_EQ(found.preset(), portvx::bench::Preset::NoDriver);
    // A card added or removed by hand: the bench is no preset's any more, until a reset.
    found.addCard(portvx::bench::catalogue().front().deviceId);
    // An edited bench has no preset to report: the optional is empty, and the snapshot's preset
    // value has the name "none".
    EXPECT_EQ(found.preset(), std::nullopt);
    EXPECT_STREQ(portvx::bench::presetName(found.snapshot().preset), "none");
    found.reset(portvx::bench::Preset::Lab);
    EXPECT_EQ(found.snapshot().preset, portvx::bench::Preset::Lab);
    found.removeLastCard();
    EXPECT_EQ(found.preset(), std::nullopt);
    EXPECT_TRUE(Bench::remove(name));
}

// A running program reaches a bench the user removed and made anew under the same name: it counts
// the new bench's cards the next time it counts them. Until then, and while the name leads
// nowhere, it goes on with the segment it has.
TEST(Segment, ARunningProgramFollowsABenchMadeAnew) {
    const std::string name = uniqueName("remade");
    Bench::remove(name);
    // The Bench object is gone at the end of this statement, but the driver calls of this process
    // stay attached to its segment, as the next line shows.
    Bench::open(name, true, portvx::bench::Preset::Lab).attachDriver();
    ASSERT_EQ(GetNumCards(), 5);
    ASSERT_TRUE(Bench::remove(name));
    // Removing the name does not unmap the memory, so the old segment goes on answering.
    EXPECT_EQ(GetNumCards(), 5);
    const Bench remade = Bench::open(name, true, portvx::bench::Preset::Rack);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int32_t cards = GetNumCards();
    // The change may take several counts to show, so the test polls for the new bench's 16 cards
    // and gives up after ten seconds.
    while (cards != 16 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        cards = GetNumCards();
    }
    EXPECT_EQ(cards, 16);
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_SUCCESS);
    Bench::remove(name);
}

// At the descriptor limit the bench cannot be opened; once descriptors are free again a later
// call attaches (the probe waits for that state, and gives up after seconds).
TEST(Segment, ADescriptorShortageDoesNotKeepTheDriverOffForGood) {
    PrivateBench bench;
    // Three numbers are expected: the result 0 and the error of the call made during the shortage,
    // then the 5 cards that a later call counts.
    EXPECT_EQ(probe(bench.name(), "after-descriptor-shortage"),
              "0 " + std::to_string(PORTVX_ERROR_NO_BENCH) + " 5");
}

TEST(Segment, AFifoAtThePathIsRefusedAtOnce) {
    const std::string name = uniqueName("fifo");
    const std::string path = "/dev/shm" + segmentFile(name);
    Bench::remove(name);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // In a child, so that an open that blocks ends the test instead of hanging it.
    const pid_t child = fork();
    if (child == 0) {
        // If the open blocks, the alarm signal kills the child after ten seconds. The parent then
        // sees an end by signal, not an exit, and reports the block.
        alarm(10);
        const bool seen = Bench::exists(name);
        try {
            Bench::open(name);
        } catch (const Error& error) {
            // Exit code 0 means that the path was seen and refused for the right reason, 3 that
            // one of these failed, and 4 below that the open succeeded. _exit keeps the child from
            // running the parent's exit handlers and flushing its copied buffers.
            _exit(seen && std::string(error.what()).find("not a regular file") != std::string::npos
                      ? 0
                      : 3);
        }
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The FIFO is removed before the assertions, which could otherwise leave it behind on failure.
    unlink(path.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "blocked in open";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- corrupt segments: every count read from the segment is checked before use -------------

using portvx::detail::Segment;

// One row of the table: apply damages a sound lab segment in place, and named is a piece of text
// the refusal must contain, so that a refusal for some other reason does not pass.
struct Corruption {
    const char* name;
    void (*apply)(Segment&);
    const char* named;  // what the bench API's refusal names
    int card = 1;       // the card it damages (where a single card is damaged)
};

// Line 3 of the lab's counter card (card 0) with a generator running on the sides given.
void runGenerator(Segment& s, uint32_t active, uint32_t inactive) {
    // The rows pick sides that break a period calculation. 0 and 0 give a period of 0, and so do
    // two sides of 0x80000000, whose 32-bit sum wraps round; dividing by either would crash.
    // 0x10000 is one more than 16 bits can hold.
    portvx::detail::PulseGenerator& g = s.cards[0].model.counter.generators[3];
    g.running = 1;
    g.count = 0;
    g.activeTicks = active;
    g.inactiveTicks = inactive;
}

class CorruptSegment : public ::testing::TestWithParam<Corruption> {};

TEST_P(CorruptSegment, IsRefusedWithoutACrash) {
    PrivateBench bench;
    // The damage is done while the bench is already open, so checks made only at opening would
    // miss it.
    GetParam().apply(testsupport::segmentOf(bench));
    const int card = GetParam().card;
    try {
        bench->cards();
        FAIL() << "a corrupt segment was read";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().named), std::string::npos)
            << error.what();
    }
    // This offset lies inside the window of 0xFFFFFFFF that one row plants, so a bounds check
    // against that window would let it through. The error must be the missing bench, not a bad
    // offset.
    EXPECT_EQ(RelInPortB(card, 0x10000000), 0xFF);
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_NO_BENCH);
    EXPECT_EQ(RelInPortB(card, 0x1000), 0xFF);
    EXPECT_EQ(RelOutPortB(card, 0x1000, 1), 0);
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_NO_BENCH);
    char name[8];
    uint32_t size = sizeof name;
    EXPECT_EQ(QueryCardInfo(card, nullptr, nullptr, &size, name), 0);
    // The wait has to fail at once; going to sleep on a corrupt card would hang the test.
    EXPECT_EQ(WaitForIRQ(card), 0);
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_NO_BENCH);
    // Room for three port bytes for each of the eight groups asked for.
    uint8_t data[3 * 8] = {};
    EXPECT_EQ(COSWaitForIRQ(card, 8, data), 0);
    // This is the base address of card 1, so the absolute port calls are held to the same check.
    EXPECT_EQ(InPortB(0xD000), 0xFF);
    EXPECT_THROW(bench->peek(card, 0, 8), Error);
    EXPECT_THROW(bench->drivePins(card, 0, 0, 0), Error);
    // Every view of the bench refuses it too, none divides by what it holds.
    EXPECT_THROW(bench->snapshot(), Error);
    // Card 0 is the lab's counter card, the one with generators and signals, so only its rows ask
    // for the counter status.
    if (card == 0) {
        EXPECT_THROW(bench->counterStatus(card), Error);
    }
    EXPECT_EQ(probe(bench.name(), "in8 " + std::to_string(card) + " 0x440"),
              "255 " + std::to_string(PORTVX_ERROR_NO_BENCH));
    // A reset makes it sound again.
    bench->reset(portvx::bench::Preset::Lab);
    // Neither the driver's attachment nor the Bench object had to be reopened; both use the
    // repaired segment.
    EXPECT_EQ(GetNumCards(), 5);
    EXPECT_EQ(bench->cards().size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CorruptSegment,
    ::testing::Values(
        Corruption{"CardCount", [](Segment& s) { s.cardCount = 1000; }, "card count 1000"},
        Corruption{"Window", [](Segment& s) { s.cards[1].window = 0xFFFFFFFF; }, "window"},
        Corruption{"Groups", [](Segment& s) { s.cards[1].groupCount = 1000; }, "groups"},
        Corruption{"ChangeOfStateGroups", [](Segment& s) { s.cards[1].cosGroups = 0x40000000; },
                   "groups"},
        Corruption{"Kind", [](Segment& s) { s.cards[1].kind = 77; }, "kind"},
        Corruption{"GeneratorSidesOfZero", [](Segment& s) { runGenerator(s, 0, 0); },
                   "line 3 pulse generator has sides of 0 and 0", 0},
        Corruption{"GeneratorSidesWrappingToZero",
                   [](Segment& s) { runGenerator(s, 0x80000000, 0x80000000); },
                   "line 3 pulse generator", 0},
        Corruption{"GeneratorSideAboveItsRegister", [](Segment& s) { runGenerator(s, 0x10000, 5); },
                   "line 3 pulse generator", 0},
        Corruption{"SignalActiveBeyondItsPeriod",
                   [](Segment& s) {
                       // A signal active for 9 ticks in a period of 4 is impossible, although
                       // neither number is out of range by itself.
                       portvx::detail::BenchSignal& signal = s.cards[0].model.counter.signals[5];
                       signal.on = 1;
                       signal.periodTicks = 4;
                       signal.activeTicks = 9;
                   },
                   "line 5 signal", 0}),
    [](const ::testing::TestParamInfo<Corruption>& info) { return std::string(info.param.name); });

// Which lock is garbage: the bench mutex, which every call on no card and every operation on the
// whole bench takes, or card 1's, which every call on that card takes.
void expectAGarbageMutexRefused(PrivateBench& bench, bool cardLock);

TEST(Segment, AGarbageMutexIsAnErrorNotIgnored) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer stops at the garbage mutex this test plants";
#endif
    // Every byte, and the type word alone as one that makes glibc abort (priority-protected).
    for (const bool cardLock : {false, true}) {
        for (const bool typeWordOnly : {false, true}) {
            SCOPED_TRACE(std::string(cardLock ? "card 1's lock, " : "bench mutex, ") +
                         (typeWordOnly ? "type word" : "every byte"));
            PrivateBench bench;
            Segment& segment = testsupport::segmentOf(bench);
            pthread_mutex_t& mutex = cardLock ? segment.cardLocks[1].mutex : segment.mutex;
            if (typeWordOnly)
                mutex.__data.__kind = 0xC0;
            else
                std::memset(static_cast<void*>(&mutex), 0xA5, sizeof mutex);
            expectAGarbageMutexRefused(bench, cardLock);
        }
    }
}

void expectAGarbageMutexRefused(PrivateBench& bench, bool cardLock) {
    if (cardLock) {
        EXPECT_EQ(RelOutPortB(1, 3, 0x80), 0);
        EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_NO_BENCH);
        EXPECT_EQ(RelInPortB(1, 3), 0xFF);
        EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_NO_BENCH);
        EXPECT_EQ(probe(bench.name(), "in8 1 3"), "255 " + std::to_string(PORTVX_ERROR_NO_BENCH));
        EXPECT_THROW(bench->raiseInterrupt(1), Error);
    } else {
        EXPECT_EQ(GetNumCards(), 0);
        EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_NO_BENCH);
        EXPECT_EQ(probe(bench.name(), "cards"), "0 " + std::to_string(PORTVX_ERROR_NO_BENCH));
    }
    try {
        bench->cards();
        FAIL() << "the bench was read without its lock";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("lock"), std::string::npos) << error.what();
    }
    EXPECT_THROW(bench->reset(portvx::bench::Preset::Lab), Error);
}

TEST(Segment, ARandomBodyBehindAValidHeaderCrashesNothing) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        PrivateBench bench;
        Segment& s = testsupport::segmentOf(bench);
        // The fixed seeds make a failure repeatable, and the trace line names the seed.
        std::srand(seed);
        // Only the bytes from driverPresent onwards are overwritten. The fields before it keep
        // their valid values, so the segment is not turned away at its header.
        auto* body = reinterpret_cast<unsigned char*>(&s.driverPresent);
        const auto* end = reinterpret_cast<unsigned char*>(&s) + sizeof s;
        for (unsigned char* byte = body; byte < end; ++byte)
            *byte = static_cast<unsigned char>(std::rand());
        // Even seeds get a count from 1 to 16, for example 1 for seed 18, so that checking goes on
        // to the random cards. Odd seeds keep the random count.
        if (seed % 2 == 0)
            s.cardCount = seed % 17;  // a plausible count, over random cards
        for (int card = 0; card < 17; ++card) {
            // An answer and an Error are both acceptable here; the test looks for crashes and for
            // exceptions of other types.
            try {
                bench->counterStatus(card);
            } catch (const Error&) {
            }
            try {
                bench->watchdogStatus(card);
            } catch (const Error&) {
            }
        }
        try {
            bench->cards();
        } catch (const Error&) {
        }
        // This call stands outside any try block, so reading the trace must not throw even when
        // the records are random.
        bench->trace();
        // The range takes in a negative card and index 16, one past the last card of the largest
        // planted count. The results are not compared, since random data has no expected answer.
        for (int card = -1; card < 17; ++card) {
            RelInPortB(card, 0x10000000);
            RelInPortL(card, 0);
            RelOutPortB(card, 1, 0);
            AbortRequest(card);
            WDGReadTemp(card);
        }
        GetNumCards();
        InPortB(0xE000);
        // A probe that crashed would print nothing, so any line at all is enough.
        EXPECT_EQ(probe(bench.name(), "in8 1 0").empty(), false);
    }
}

TEST(Segment, ALockHolderThatDiedDoesNotWedgeTheBench) {
    PrivateBench bench;
    const pid_t child = fork();
    if (child == 0) {
        // The child inherits the shared mapping across the fork, takes the lock there and exits
        // without giving it back.
        pthread_mutex_lock(&testsupport::segmentOf(bench).mutex);
        _exit(0);
    }
    int status = 0;
    // Waiting for the child makes certain that the lock's owner is dead before the next call tries
    // to take it.
    waitpid(child, &status, 0);
    // The call has to recover the lock and do its work. Blocking here for good would be the
    // failure this test guards against.
    EXPECT_EQ(RelOutPortB(1, 3, 0x80), 1);
    EXPECT_EQ(RelInPortB(1, 3), 0x80);
}

}  // namespace
