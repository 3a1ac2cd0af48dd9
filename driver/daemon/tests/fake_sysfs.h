// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// A sysfs and /dev tree in a temporary folder, with PCI functions written the way the kernel
// writes them.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fake {

namespace fs = std::filesystem;

struct Bar {
    uint64_t start = 0;
    uint64_t size = 0;
    uint64_t flags = 0;
};

inline constexpr uint64_t kIoFlags = 0x40101;      // I/O, size-aligned
inline constexpr uint64_t kMemoryFlags = 0x40200;  // memory

// The resource file: six BAR lines and the expansion ROM.
inline std::string resourceText(const std::vector<Bar>& bars) {
    std::string text;
    for (size_t index = 0; index < 7; ++index) {
        Bar bar = index < bars.size() ? bars[index] : Bar{};
        const uint64_t end = bar.size == 0 ? 0 : bar.start + bar.size - 1;
        char line[80];
        std::snprintf(line, sizeof line, "0x%016" PRIx64 " 0x%016" PRIx64 " 0x%016" PRIx64 "\n",
                      bar.size == 0 ? 0 : bar.start, end, bar.size == 0 ? 0 : bar.flags);
        text += line;
    }
    return text;
}

class Tree {
  public:
    Tree() {
        char name[] = "/tmp/portvx-sysfs-XXXXXX";
        if (::mkdtemp(name) == nullptr)
            throw std::runtime_error("mkdtemp");
        root_ = name;
        // Open for everyone, so that a test may look at it as an unprivileged user too.
        ::chmod(name, 0755);
        fs::create_directories(sys() + "/bus/pci/devices");
        fs::create_directories(dev() + "/vfio");
    }
    ~Tree() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    std::string sys() const { return root_ + "/sys"; }
    std::string dev() const { return root_ + "/dev"; }
    std::string function(const std::string& address) const {
        return sys() + "/bus/pci/devices/" + address;
    }

    void write(const std::string& path, const std::string& text, mode_t mode = 0644) const {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        ::chmod(path.c_str(), mode);
    }
    std::string read(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void link(const std::string& path, const std::string& target) const {
        fs::create_directories(fs::path(path).parent_path());
        fs::create_symlink(target, path);
    }

    // A function as the kernel shows it; files mapped to nullopt are left out. Adding it again
    // rewrites its files and links.
    struct Function {
        std::string address = "0000:00:04.0";
        std::map<std::string, std::optional<std::string>> files = {
            {"vendor", "0x1b36\n"},
            {"device", "0x0002\n"},
            {"subsystem_vendor", "0x1af4\n"},
            {"subsystem_device", "0x1100\n"},
            {"class", "0x070002\n"},
            {"resource", resourceText({{0xc000, 8, kIoFlags}})},
            {"irq", "11\n"},
        };
        std::string driver;  // "" for none
        std::string iommuGroup;
    };

    void add(const Function& function) const {
        const std::string folder = this->function(function.address);
        fs::create_directories(folder);
        fs::remove(folder + "/driver");
        fs::remove(folder + "/iommu_group");
        for (const auto& [name, text] : function.files) {
            if (text)
                write(folder + "/" + name, *text);
        }
        if (!function.driver.empty())
            link(folder + "/driver", "../../../bus/pci/drivers/" + function.driver);
        if (!function.iommuGroup.empty())
            link(folder + "/iommu_group", "../../../kernel/iommu_groups/" + function.iommuGroup);
    }

  private:
    std::string root_;
};

}  // namespace fake
