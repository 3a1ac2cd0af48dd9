#include "machine.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <system_error>

#include "validate.h"

namespace portvxsetup {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr size_t kMaxConfigBytes = 1 << 20;
constexpr size_t kMaxAttributeBytes = 4096;

std::string envOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

// "0x1b36", "1b36" or a JSON integer, 0 to 0xFFFF.
uint16_t parseId(const json& value, const std::string& where) {
    if (value.is_number_unsigned() && value.get<uint64_t>() <= 0xFFFF)
        return static_cast<uint16_t>(value.get<uint64_t>());
    if (value.is_string()) {
        static const std::regex hex("(0[xX])?([0-9a-fA-F]{1,4})");
        std::smatch match;
        const std::string text = value.get<std::string>();
        if (std::regex_match(text, match, hex))
            return static_cast<uint16_t>(std::stoul(match[2].str(), nullptr, 16));
    }
    throw Refusal(where + ": not an ID from 0x0000 to 0xFFFF");
}

std::string readLimited(const std::string& path, size_t limit, bool& found) {
    std::ifstream in(path, std::ios::binary);
    found = static_cast<bool>(in);
    std::string text;
    if (!found)
        return text;
    text.resize(limit + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

Claim applyClaimOverride(Claim claim, const std::string& text) {
    static const std::regex format("([0-9a-fA-F]{1,4}):([0-9a-fA-F]{1,4}(,[0-9a-fA-F]{1,4})*)");
    std::smatch match;
    if (!std::regex_match(text, match, format))
        throw Refusal("PORTVX_CLAIM " + quoted(text) + " is not VVVV:DDDD[,DDDD...] in hex");
    claim.source = "PORTVX_CLAIM";
    claim.vendor = static_cast<uint16_t>(std::stoul(match[1].str(), nullptr, 16));
    claim.devices.clear();
    std::stringstream devices(match[2].str());
    for (std::string id; std::getline(devices, id, ',');)
        claim.devices.push_back(static_cast<uint16_t>(std::stoul(id, nullptr, 16)));
    return claim;
}

std::string linkBasename(const fs::path& link) {
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    return error ? std::string() : target.filename().string();
}

std::optional<uint16_t> readIdAttribute(const std::string& path) {
    const auto text = readAttribute(path);
    static const std::regex id("0x([0-9a-fA-F]{4})\\s*");
    std::smatch match;
    if (!text || !std::regex_match(*text, match, id))
        return std::nullopt;
    return static_cast<uint16_t>(std::stoul(match[1].str(), nullptr, 16));
}

std::vector<std::string> pciAddressesIn(const std::string& directory) {
    std::vector<std::string> addresses;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        if (isPciAddress(name))
            addresses.push_back(name);
    }
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

UserEntry userOf(const passwd& entry) {
    return {entry.pw_name, entry.pw_uid, entry.pw_gid};
}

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

GroupEntry groupOf(const group& entry) {
    GroupEntry result{entry.gr_name, entry.gr_gid, {}};
    for (char** member = entry.gr_mem; member && *member; ++member)
        result.members.emplace_back(*member);
    return result;
}

bool usesSystemDatabase(const Paths& paths) {
    return paths.etc == "/etc";
}

}  // namespace

std::string Paths::underRoot(const std::string& absolute) const {
    if (root == "/" || root.empty())
        return absolute;
    return root + absolute;
}

std::string Paths::pciDevice(const std::string& address) const {
    return sysfs + "/bus/pci/devices/" + address;
}

std::string Paths::configFile() const {
    return envOr("PORTVX_CONFIG", etc + "/portvx/portvx.conf");
}

std::string Paths::daemonSocket() const {
    return envOr("PORTVX_DAEMON_SOCKET", underRoot("/run/portvx/portvxd.sock"));
}

bool Claim::claims(uint16_t vendorId, uint16_t deviceId) const {
    return !empty() && vendorId == vendor &&
           std::find(devices.begin(), devices.end(), deviceId) != devices.end();
}

Claim parseClaim(const std::string& text, const std::string& origin) {
    json document;
    try {
        document = json::parse(text);
    } catch (const json::parse_error& error) {
        throw Refusal(origin + ": not valid JSON (" + error.what() + ")");
    }
    if (!document.is_object())
        throw Refusal(origin + ": not a JSON object");
    Claim claim;
    claim.source = origin;
    if (document.contains("vendor") && !document["vendor"].is_null())
        claim.vendor = parseId(document["vendor"], origin + ": vendor");
    if (document.contains("devices")) {
        const json& devices = document["devices"];
        if (!devices.is_array())
            throw Refusal(origin + ": devices: not a list");
        for (size_t i = 0; i < devices.size(); ++i)
            claim.devices.push_back(
                parseId(devices[i], origin + ": devices[" + std::to_string(i) + "]"));
    }
    for (const char* flag : {"portIo", "allowResets"})
        if (document.contains(flag) && !document[flag].is_boolean())
            throw Refusal(origin + ": " + flag + ": not true or false");
    claim.allowResets = document.value("allowResets", false);
    return claim;
}

Claim loadClaim(const Paths& paths) {
    const std::string path = paths.configFile();
    bool found = false;
    const std::string text = readLimited(path, kMaxConfigBytes, found);
    if (text.size() > kMaxConfigBytes)
        throw Refusal(path + ": larger than 1 MiB");
    Claim claim = found ? parseClaim(text, path) : Claim{path, 0, {}, false};
    if (const char* override = std::getenv("PORTVX_CLAIM"); override && *override)
        claim = applyClaimOverride(claim, override);
    return claim;
}

std::optional<std::string> readAttribute(const std::string& path) {
    bool found = false;
    std::string text = readLimited(path, kMaxAttributeBytes, found);
    if (!found)
        return std::nullopt;
    return text;
}

std::optional<PciFunction> readPciFunction(const Paths& paths, const std::string& address) {
    if (!isPciAddress(address))
        return std::nullopt;
    const std::string directory = paths.pciDevice(address);
    const auto vendor = readIdAttribute(directory + "/vendor");
    const auto device = readIdAttribute(directory + "/device");
    if (!vendor || !device)
        return std::nullopt;
    PciFunction function{address, *vendor, *device, linkBasename(directory + "/driver"),
                         linkBasename(directory + "/iommu_group")};
    if (!isDriverName(function.driver))
        function.driver.clear();
    if (!isGroupNumber(function.iommuGroup))
        function.iommuGroup.clear();
    return function;
}

std::vector<PciFunction> scanPci(const Paths& paths) {
    std::vector<PciFunction> functions;
    for (const std::string& address : pciAddressesIn(paths.sysfs + "/bus/pci/devices"))
        if (auto function = readPciFunction(paths, address))
            functions.push_back(*function);
    return functions;
}

std::vector<PciFunction> claimedFunctions(const Paths& paths, const Claim& claim) {
    std::vector<PciFunction> claimed;
    for (const PciFunction& function : scanPci(paths))
        if (claim.claims(function.vendor, function.device))
            claimed.push_back(function);
    return claimed;
}

std::vector<std::string> groupMembers(const Paths& paths, const std::string& group) {
    if (!isGroupNumber(group))
        return {};
    return pciAddressesIn(paths.sysfs + "/kernel/iommu_groups/" + group + "/devices");
}

size_t iommuGroupCount(const Paths& paths) {
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(paths.sysfs + "/kernel/iommu_groups", error))
        count += isGroupNumber(entry.path().filename().string()) ? 1 : 0;
    return count;
}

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

bool userInGroup(const UserEntry& user, const GroupEntry& group) {
    return user.gid == group.gid ||
           std::find(group.members.begin(), group.members.end(), user.name) != group.members.end();
}

std::string hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

}  // namespace portvxsetup
