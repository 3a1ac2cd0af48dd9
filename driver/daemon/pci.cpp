// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the machine's PCI functions and their resources from sysfs, under a replaceable root.
#include "pci.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "sysfs_files.h"

namespace portvx::daemon {

namespace {

// Each call reads sysfs afresh and keeps nothing between calls. A scan lists the device folder,
// keeps the names shaped like PCI addresses and builds one PciFunction from each folder's files
// and links. A function with a required file missing or a malformed one is left out whole, so the
// rest of the scan goes on without it. Choosing a BAR is a separate step that looks only at the
// record already read and touches no file.
constexpr uint64_t kIoResource = 0x100;  // IORESOURCE_IO in the resource file's flags
constexpr size_t kResourceLimit = 16384;

// A file that must hold a number: nullopt when it is missing or not a number of that size.
std::optional<uint64_t> hexFile(const std::string& path, uint64_t max) {
    const auto text = files::readText(path);
    return text ? files::parseHex(*text, max) : std::nullopt;
}

// A file that may be missing (value 0) but must hold a number when present.
bool optionalHexFile(const std::string& path, uint64_t max, uint64_t* value) {
    struct stat info {};
    // Looking for the file first is what separates missing from malformed, since hexFile gives
    // nullopt for both. Any lstat failure counts as missing.
    if (::lstat(path.c_str(), &info) != 0) {
        *value = 0;
        return true;
    }
    const auto parsed = hexFile(path, max);
    if (!parsed)
        return false;
    *value = *parsed;
    return true;
}

// One "start end flags" line. An unused BAR reads all zeros.
bool parseBar(std::string_view line, PciBar* bar) {
    std::string_view fields[3];
    for (std::string_view& field : fields) {
        while (!line.empty() && line.front() == ' ')
            line.remove_prefix(1);
        // Without a further space find() gives npos; min() turns that into the line's length, so
        // the last field runs to the end and remove_prefix stays in range.
        const size_t end = std::min(line.find(' '), line.size());
        field = line.substr(0, end);
        line.remove_prefix(end);
    }
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    const auto start = files::parseHex(fields[0], UINT64_MAX);
    const auto end = files::parseHex(fields[1], UINT64_MAX);
    const auto flags = files::parseHex(fields[2], UINT64_MAX);
    // Spaces at the end are fine, but a fourth field leaves text in the line and fails it.
    if (!line.empty() || !start || !end || !flags)
        return false;
    *bar = PciBar{};
    // An empty BAR, or one whose length would not fit, counts as none.
    if ((*start == 0 && *end == 0) || *end < *start || *end - *start == UINT64_MAX)
        return true;
    bar->start = *start;
    // The end address is inclusive: start 0xe000 and end 0xe0ff make 0x100 bytes. The check above
    // has ruled out the one span where adding 1 would wrap to 0.
    bar->size = *end - *start + 1;
    bar->io = (*flags & kIoResource) != 0;
    return true;
}

// The six BAR lines of the resource file; a missing file leaves no BARs.
bool readBars(const std::string& path, std::array<PciBar, 6>* bars) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return true;
    const auto text = files::readText(path, kResourceLimit);
    if (!text)
        return false;
    std::string_view rest(*text);
    // Each of the six lines must end in a newline, so a shortened file fails the function. Lines
    // after the sixth are ignored.
    for (PciBar& bar : *bars) {
        const size_t newline = rest.find('\n');
        if (newline == std::string_view::npos)
            return false;
        if (!parseBar(rest.substr(0, newline), &bar))
            return false;
        rest.remove_prefix(newline + 1);
    }
    return true;
}

// An empty name passes the check and stays empty; a name with a space, a control character or a
// byte outside ASCII is replaced whole.
std::string driverName(const std::string& link) {
    std::string name = files::linkBasename(link);
    const bool printable =
        std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7f; });
    return printable ? name : std::string("(unnamed driver)");
}

bool isLowerHex(std::string_view text) {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return !text.empty();
}

std::optional<PciFunction> readFunction(const std::string& folder, const std::string& address) {
    PciFunction function;
    function.address = address;
    const auto vendor = hexFile(folder + "/vendor", 0xFFFF);
    const auto device = hexFile(folder + "/device", 0xFFFF);
    // Vendor and device are the two files that must exist; the ones below may be absent.
    if (!vendor || !device)
        return std::nullopt;
    function.vendor = static_cast<uint16_t>(*vendor);
    function.device = static_cast<uint16_t>(*device);
    uint64_t subsystemVendor = 0, subsystemDevice = 0, classCode = 0;
    if (!optionalHexFile(folder + "/subsystem_vendor", 0xFFFF, &subsystemVendor) ||
        !optionalHexFile(folder + "/subsystem_device", 0xFFFF, &subsystemDevice) ||
        !optionalHexFile(folder + "/class", 0xFFFFFF, &classCode))
        return std::nullopt;
    function.subsystemVendor = static_cast<uint16_t>(subsystemVendor);
    function.subsystemDevice = static_cast<uint16_t>(subsystemDevice);
    function.classCode = static_cast<uint32_t>(classCode);
    if (!readBars(folder + "/resource", &function.bars))
        return std::nullopt;
    // An irq file that can't be read leaves the field at its initial value, while one that reads
    // but isn't a decimal number rejects the function.
    if (const auto irqText = files::readText(folder + "/irq")) {
        const auto irq = files::parseDecimal(*irqText, UINT32_MAX);
        if (!irq)
            return std::nullopt;
        function.irq = static_cast<uint32_t>(*irq);
    }
    function.driver = driverName(folder + "/driver");
    const std::string group = files::linkBasename(folder + "/iommu_group");
    // A group name that isn't a number is treated as no group and doesn't reject the function.
    function.iommuGroup = files::isDecimal(group) ? group : std::string();
    return function;
}

}  // namespace

bool isPciAddress(std::string_view name) {
    constexpr size_t kTail = 8;  // ":bb:dd.f" behind a domain of 4 to 8 digits
    // This bound, 12 to 16 characters, must come first: it keeps every index below inside the
    // name.
    if (name.size() < 4 + kTail || name.size() > 8 + kTail)
        return false;
    // For "0000:03:00.0" the tail starts at 4, so the colons are at 4 and 7, the dot at 10 and the
    // function digit at 11.
    const size_t tail = name.size() - kTail;
    if (name[tail] != ':' || name[tail + 3] != ':' || name[tail + 6] != '.')
        return false;
    if (!isLowerHex(name.substr(0, tail)) || !isLowerHex(name.substr(tail + 1, 2)) ||
        !isLowerHex(name.substr(tail + 4, 2)))
        return false;
    const char function = name[tail + 7];
    // A PCI device number has five bits, 00 to 1f, so its first digit is 0 or 1; the function
    // number has three, 0 to 7.
    return function >= '0' && function <= '7' && name[tail + 4] <= '1';
}

std::vector<std::string> pciAddressesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* directory = ::opendir(folder.c_str());
    // A folder that can't be opened gives the same empty list as one without cards.
    if (directory == nullptr)
        return names;
    while (const dirent* entry = ::readdir(directory)) {
        if (isPciAddress(entry->d_name))
            names.emplace_back(entry->d_name);
    }
    ::closedir(directory);
    // readdir promises no order; sorting keeps the result the same from scan to scan.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<PciFunction> readPciFunction(const std::string& sysfsRoot,
                                           const std::string& address) {
    // Checked before the address joins the path, so no slash or ".." can lead out of the devices
    // folder.
    if (!isPciAddress(address))
        return std::nullopt;
    const std::string path = sysfsRoot + "/bus/pci/devices/" + address;
    struct stat info {};
    // Entries here are normally symbolic links to the device folders, so this needs stat, which
    // follows them; lstat would see a link and refuse it.
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return readFunction(path, address);
}

std::vector<PciFunction> scanPci(const std::string& sysfsRoot) {
    std::vector<PciFunction> found;
    for (const std::string& address : pciAddressesIn(sysfsRoot + "/bus/pci/devices")) {
        if (auto function = readPciFunction(sysfsRoot, address))
            found.push_back(std::move(*function));
    }
    return found;
}

// A wanted index of 0 or more means exactly that BAR, with no fallback; -1 means the first usable
// one. With memory in BAR 0 and I/O ports in BAR 1, -1 gives 1 but 0 gives -1.
int chooseIoBar(const PciFunction& function, int wanted) {
    const auto usable = [&](int index) {
        const PciBar& bar = function.bars[static_cast<size_t>(index)];
        return bar.io && bar.size > 0;
    };
    if (wanted >= 0)
        return wanted < 6 && usable(wanted) ? wanted : -1;
    // Other negative values are refused, not taken as a request for automatic choice.
    if (wanted != -1)
        return -1;
    for (int index = 0; index < 6; ++index) {
        if (usable(index))
            return index;
    }
    return -1;
}

}  // namespace portvx::daemon
