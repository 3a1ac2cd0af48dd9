// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// What portvx-setup reads of the machine: its claim, PCI functions, IOMMU groups, users, groups.
#include "machine.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "models/descriptions.h"
#include "validate.h"

namespace portvxsetup {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxAttributeBytes = 4096;

// A variable set to an empty string counts as unset and gives the fallback.
std::string envOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

// Tells a file that cannot be opened (found is false) from an empty one (found is true, text
// empty).
std::string readLimited(const std::string& path, size_t limit, bool& found) {
    std::ifstream in(path, std::ios::binary);
    found = static_cast<bool>(in);
    std::string text;
    if (!found)
        return text;
    // One byte more than the limit is asked for, so a result longer than the limit shows that the
    // file went past it: with 4096, at most 4097 bytes come back.
    text.resize(limit + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer ends the read early and sets the stream's fail state;
    // gcount() still tells how many bytes arrived, and the unused rest is cut off.
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// unique_ptr calls this only for a non-null pointer, so a failed fopen() needs no special case,
// and a return from the middle of a search still closes the file.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Copies the fields out, because the C library reuses the storage behind a passwd entry on the
// next lookup.
UserEntry userOf(const passwd& entry) {
    return {entry.pw_name, entry.pw_uid, entry.pw_gid};
}

// Reads the passwd file under paths.etc entry by entry and stops at the first match. A file that
// cannot be opened gives the same result as no match.
template <typename Match>
std::optional<UserEntry> findUserWhere(const Paths& paths, Match match) {
    File file(std::fopen((paths.etc + "/passwd").c_str(), "re"));
    if (!file)
        return std::nullopt;
    while (const passwd* entry = fgetpwent(file.get()))
        if (match(*entry))
            return userOf(*entry);
    return std::nullopt;
}

// The member list is an array of pointers ended by a null one. Names are copied for the same
// reason as in userOf().
GroupEntry groupOf(const group& entry) {
    GroupEntry result{entry.gr_name, entry.gr_gid, {}};
    for (char** member = entry.gr_mem; member && *member; ++member)
        result.members.emplace_back(*member);
    return result;
}

// With the real /etc the lookups go through the C library's name service, which can also know
// users and groups from outside the files. With another folder only its passwd and group files
// count. The comparison is exact, so "/etc/" takes the file route.
bool usesSystemDatabase(const Paths& paths) {
    return paths.etc == "/etc";
}

}  // namespace

// No separator is added, so the argument must start with a slash: root "/mnt" turns "/run/portvx"
// into "/mnt/run/portvx". An empty root or "/" leaves it unchanged.
std::string Paths::underRoot(const std::string& absolute) const {
    if (root == "/" || root.empty())
        return absolute;
    return root + absolute;
}

std::string Paths::pciDevice(const std::string& address) const {
    return sysfs + "/bus/pci/devices/" + address;
}

// A path from the environment is used as given, without etc in front; the same goes for root in
// daemonSocket().
std::string Paths::configFile() const {
    return envOr("PORTVX_CONFIG", etc + "/portvx/portvx.conf");
}

std::string Paths::daemonSocket() const {
    return envOr("PORTVX_DAEMON_SOCKET", underRoot("/run/portvx/portvxd.sock"));
}

// Vendor and device must both match, and an empty claim matches no function.
bool Claim::claims(uint16_t vendorId, uint16_t deviceId) const {
    return !empty() && vendorId == vendor &&
           std::find(devices.begin(), devices.end(), deviceId) != devices.end();
}

namespace {

// The configuration as the daemon reads it: one parser for both, so they never disagree.
Claim claimOf(const portvx::detail::HardwareConfig& config, const std::string& source) {
    Claim claim{source, config.vendorId, {}, config.allowResets, config.allowPortIo};
    for (const uint32_t device : config.deviceIds)
        claim.devices.push_back(static_cast<uint16_t>(device));
    return claim;
}

}  // namespace

Claim loadClaim(const Paths& paths) {
    const std::string path = paths.configFile();
    try {
        // The variable decides only which source name the claim carries here; the values come from
        // loadConfig() either way.
        const char* override = std::getenv("PORTVX_CLAIM");
        const bool overridden = override && *override;
        return claimOf(portvx::detail::loadConfig(path), overridden ? "PORTVX_CLAIM" : path);
    } catch (const portvx::bench::Error& error) {
        // Callers get a configuration error as a Refusal with the same text; exceptions of other
        // types pass through unchanged.
        throw Refusal(error.what());
    }
}

// The text comes back as read, so a newline at the end of the attribute is still there for the
// caller to handle.
std::optional<std::string> readAttribute(const std::string& path) {
    bool found = false;
    std::string text = readLimited(path, kMaxAttributeBytes, found);
    if (!found)
        return std::nullopt;
    return text;
}

namespace {

// The driver and group names end up in paths: a name that is not fit for one counts as none.
PciFunction fitForPaths(PciFunction function) {
    if (!isDriverName(function.driver))
        function.driver.clear();
    if (!isGroupNumber(function.iommuGroup))
        function.iommuGroup.clear();
    return function;
}

}  // namespace

std::optional<PciFunction> readPciFunction(const Paths& paths, const std::string& address) {
    const auto function = portvx::daemon::readPciFunction(paths.sysfs, address);
    return function ? std::optional(fitForPaths(*function)) : std::nullopt;
}

std::vector<PciFunction> scanPci(const Paths& paths) {
    std::vector<PciFunction> functions;
    for (const PciFunction& function : portvx::daemon::scanPci(paths.sysfs))
        functions.push_back(fitForPaths(function));
    return functions;
}

// Scans the bus anew on each call, so the result follows devices that came or went since the last
// one.
std::vector<PciFunction> claimedFunctions(const Paths& paths, const Claim& claim) {
    std::vector<PciFunction> claimed;
    for (const PciFunction& function : scanPci(paths))
        if (claim.claims(function.vendor, function.device))
            claimed.push_back(function);
    return claimed;
}

// The group becomes part of a path, so it is checked before use; a refused one gives an empty
// list.
std::vector<std::string> groupMembers(const Paths& paths, const std::string& group) {
    if (!isGroupNumber(group))
        return {};
    return portvx::daemon::pciAddressesIn(paths.sysfs + "/kernel/iommu_groups/" + group +
                                          "/devices");
}

// With an error code a missing folder gives an empty range and so a count of 0 instead of an
// exception. Entries not named like a group number are left out.
size_t iommuGroupCount(const Paths& paths) {
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(paths.sysfs + "/kernel/iommu_groups", error))
        count += isGroupNumber(entry.path().filename().string()) ? 1 : 0;
    return count;
}

// The name is checked before either source is asked, so a refused name looks the same to the
// caller as an unknown user.
std::optional<UserEntry> findUser(const Paths& paths, const std::string& name) {
    if (!isUserNameText(name))
        return std::nullopt;
    if (usesSystemDatabase(paths)) {
        const passwd* entry = getpwnam(name.c_str());
        return entry ? std::optional(userOf(*entry)) : std::nullopt;
    }
    return findUserWhere(paths, [&](const passwd& entry) { return name == entry.pw_name; });
}

std::optional<UserEntry> findUserById(const Paths& paths, uid_t uid) {
    if (usesSystemDatabase(paths)) {
        const passwd* entry = getpwuid(uid);
        return entry ? std::optional(userOf(*entry)) : std::nullopt;
    }
    return findUserWhere(paths, [&](const passwd& entry) { return entry.pw_uid == uid; });
}

std::optional<GroupEntry> findGroup(const Paths& paths, const std::string& name) {
    if (usesSystemDatabase(paths)) {
        const group* entry = getgrnam(name.c_str());
        return entry ? std::optional(groupOf(*entry)) : std::nullopt;
    }
    File file(std::fopen((paths.etc + "/group").c_str(), "re"));
    if (!file)
        return std::nullopt;
    while (const group* entry = fgetgrent(file.get()))
        if (name == entry->gr_name)
            return groupOf(*entry);
    return std::nullopt;
}

// A user's primary group is normally recorded only as the gid in the passwd entry, so the member
// list alone would miss it: gid 100 matches group 100 even when that group lists nobody.
bool userInGroup(const UserEntry& user, const GroupEntry& group) {
    return user.gid == group.gid ||
           std::find(group.members.begin(), group.members.end(), user.name) != group.members.end();
}

// Pads with zeros to four lowercase digits, so 0x0C78 gives "0c78". A 16-bit value never needs
// more than four, which with the ending null fits the buffer.
std::string hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

}  // namespace portvxsetup
