// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// This user's benches (portvx-bench list) and the removal of those nobody needs any more
// (portvx-bench prune): who created each, whether that process lives, which processes map it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "portvx/bench.h"
#include "segment/mapping.h"
#include "segment/process.h"
#include "segment/segment.h"

namespace portvx::bench {

namespace {

constexpr const char* kShmDirectory = "/dev/shm";

// The bench names of this user's segment files in /dev/shm, sorted.
std::vector<std::string> benchNames() {
    // segmentPath("x") is "/portvx.UID.x": the file name before the bench name.
    const std::string probe = detail::segmentPath("x");
    const std::string prefix = probe.substr(1, probe.size() - 2);
    std::vector<std::string> names;
    DIR* dir = opendir(kShmDirectory);
    if (!dir)
        return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string file = entry->d_name;
        if (file.size() > prefix.size() && file.compare(0, prefix.size(), prefix) == 0) {
            const std::string name = file.substr(prefix.size());
            if (Bench::isValidName(name))
                names.push_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Fills what the segment says about itself, read-only and without its lock (a process that
// holds the lock, even a stopped one, does not hold up the listing). The mapping is gone again
// when this returns, so the lister does not count among the bench's users by it.
void readHeader(int fd, const struct stat& file, BenchListing& listing) {
    if (!S_ISREG(file.st_mode) || file.st_uid != geteuid()) {
        listing.problem = "not a bench segment of this user";
        return;
    }
    if (static_cast<uint64_t>(file.st_size) < sizeof(detail::Segment)) {
        listing.problem = "its segment is too small for this driver (another version made it)";
        return;
    }
    void* address = mmap(nullptr, sizeof(detail::Segment), PROT_READ, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        listing.problem = std::string("cannot map its segment: ") + std::strerror(errno);
        return;
    }
    const auto& segment = *static_cast<const detail::Segment*>(address);
    if (segment.magic.load(std::memory_order_acquire) != detail::kMagic) {
        listing.problem = "not a bench segment (or one still being made)";
    } else if (segment.version != detail::kLayoutVersion ||
               segment.size != sizeof(detail::Segment)) {
        listing.problem = "layout version " + std::to_string(segment.version) +
                          ", this driver reads " + std::to_string(detail::kLayoutVersion);
    } else if (segment.hardware) {
        listing.problem = "the real cards' segment of portvxd";
        listing.creatorPid = segment.daemonPid;
        listing.creatorAlive = detail::processAlive(segment.daemonPid, segment.daemonStart);
    } else {
        const uint32_t cards = segment.cardCount;
        listing.cards =
            cards <= static_cast<uint32_t>(detail::kMaxCards) ? static_cast<int>(cards) : -1;
        const uint32_t preset = segment.preset;
        if (preset <= static_cast<uint32_t>(Preset::Rack))
            listing.preset = static_cast<Preset>(preset);
        listing.creatorPid = segment.creatorPid;
        listing.creatorAlive = detail::processAlive(segment.creatorPid, segment.creatorStart);
    }
    munmap(address, sizeof(detail::Segment));
}

// Whether the pid's /proc/PID/maps shows a mapping of the file with this device and inode.
// Another user's process cannot be read, and cannot map this user's segments (0600) either.
bool mapsInode(const std::string& pid, dev_t device, ino_t inode) {
    std::ifstream maps("/proc/" + pid + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // address perms offset major:minor inode path
        std::istringstream fields(line);
        std::string address, perms, offset, dev;
        unsigned long long number = 0;
        if (!(fields >> address >> perms >> offset >> dev >> number) || number != inode)
            continue;
        unsigned major = 0, minor = 0;
        if (std::sscanf(dev.c_str(), "%x:%x", &major, &minor) == 2 &&
            makedev(major, minor) == device)
            return true;
    }
    return false;
}

bool isPid(const char* name) {
    if (!*name)
        return false;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

// This user's processes that map the file; false when /proc cannot be searched.
bool findUsers(dev_t device, ino_t inode, std::vector<int32_t>& users) {
    DIR* proc = opendir("/proc");
    if (!proc)
        return false;
    while (const dirent* entry = readdir(proc)) {
        if (isPid(entry->d_name) && mapsInode(entry->d_name, device, inode))
            users.push_back(static_cast<int32_t>(std::atoi(entry->d_name)));
    }
    closedir(proc);
    std::sort(users.begin(), users.end());
    return true;
}

BenchListing listing(const std::string& name) {
    BenchListing listing;
    listing.name = name;
    const int fd = detail::openSegmentFile(name, O_RDONLY);
    if (fd < 0) {
        listing.problem = std::string("cannot open it: ") + std::strerror(errno);
        return listing;
    }
    struct stat file {};
    const bool inspected = fstat(fd, &file) == 0;
    if (inspected)
        readHeader(fd, file, listing);
    else
        listing.problem = std::string("cannot inspect it: ") + std::strerror(errno);
    close(fd);
    if (inspected)
        listing.usersKnown = findUsers(file.st_dev, file.st_ino, listing.users);
    return listing;
}

bool prunable(const BenchListing& bench) {
    return bench.problem.empty() && bench.creatorPid > 0 && !bench.creatorAlive &&
           bench.usersKnown && bench.users.empty();
}

}  // namespace

std::vector<BenchListing> listBenches() {
    std::vector<BenchListing> all;
    for (const std::string& name : benchNames())
        all.push_back(listing(name));
    return all;
}

std::vector<std::string> pruneBenches(const std::vector<std::string>& only) {
    std::vector<std::string> removed;
    for (const BenchListing& bench : listBenches()) {
        if (!only.empty() && std::find(only.begin(), only.end(), bench.name) == only.end())
            continue;
        // A process that opens the bench after the look keeps its mapping; a later opener
        // makes a new bench of the name.
        if (prunable(bench) && Bench::remove(bench.name))
            removed.push_back(bench.name);
    }
    return removed;
}

}  // namespace portvx::bench
