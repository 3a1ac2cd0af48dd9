// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// A fake machine for the setup tool: a sysfs tree with PCI functions and IOMMU groups, an /etc
// with the configuration and the user database, and a root for /dev and /run, all under a
// temporary folder. The tool runs as a separate process with argument lists, as udev runs it.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs the tool with exactly these arguments and a clean portvx environment plus `environment`;
// asNobody: as user and group nobody when the test runs as root (a user outside every group).
// `program`: the tool under another name (a link to it).
inline ToolRun runSetupTool(const std::vector<std::string>& arguments,
                            const Environment& environment = {}, bool asNobody = false,
                            const std::string& program = PORTVX_SETUP_TOOL) {
    const std::string base = "/tmp/portvx-setup-test-" + std::to_string(getpid());
    const std::string outFile = base + ".out", errFile = base + ".err";
    const pid_t child = fork();
    if (child == 0) {
        for (const char* name :
             {"PORTVX_CONFIG", "PORTVX_CLAIM", "PORTVX_DAEMON_SOCKET", "SUDO_USER"})
            unsetenv(name);
        for (const auto& [name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        if (asNobody && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ToolRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto slurp = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        unlink(path.c_str());
        return text.str();
    };
    run.out = slurp(outFile);
    run.err = slurp(errFile);
    return run;
}

class FakeMachine {
  public:
    FakeMachine() {
        char pattern[] = "/tmp/portvx-setup-machine-XXXXXX";
        dir = mkdtemp(pattern);
        sysfs = dir + "/sys";
        etc = dir + "/etc";
        root = dir + "/root";
        for (const char* folder :
             {"/sys/bus/pci/devices", "/sys/bus/pci/drivers/vfio-pci", "/sys/kernel/iommu_groups",
              "/etc/portvx", "/root/dev/vfio", "/root/run/portvx", "/bin"})
            std::filesystem::create_directories(dir + folder);
        write(sysfs + "/bus/pci/drivers_probe", "");
        serviceUser(geteuid());
    }
    ~FakeMachine() {
        if (listener >= 0)
            close(listener);
        std::filesystem::remove_all(dir);
    }
    FakeMachine(const FakeMachine&) = delete;
    FakeMachine& operator=(const FakeMachine&) = delete;

    static void write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string device(const std::string& address) const {
        return sysfs + "/bus/pci/devices/" + address;
    }

    // A PCI function; an empty driver or group leaves that link out.
    void addFunction(const std::string& address, const std::string& vendor,
                     const std::string& deviceId, const std::string& driver,
                     const std::string& group) {
        const std::string path = device(address);
        write(path + "/vendor", vendor + "\n");
        write(path + "/device", deviceId + "\n");
        write(path + "/reset_method", "flr bus\n");
        write(path + "/driver_override", "(null)\n");
        if (!driver.empty())
            bindTo(address, driver);
        if (!group.empty()) {
            const std::string groupDir = sysfs + "/kernel/iommu_groups/" + group;
            std::filesystem::create_directories(groupDir + "/devices");
            std::filesystem::create_directory_symlink(path, groupDir + "/devices/" + address);
            std::filesystem::create_directory_symlink(groupDir, path + "/iommu_group");
        }
    }
    void bindTo(const std::string& address, const std::string& driver) {
        const std::string driverDir = sysfs + "/bus/pci/drivers/" + driver;
        write(driverDir + "/unbind", "");
        std::filesystem::remove(device(address) + "/driver");
        std::filesystem::create_directory_symlink(driverDir, device(address) + "/driver");
    }
    // A command on the tool's PATH that logs its arguments and exits with `exitCode`.
    void stubCommand(const std::string& name, int exitCode = 0) const {
        const std::string path = dir + "/bin/" + name;
        write(path, "#!/bin/sh\necho \"" + name + " $*\" >> " + dir + "/commands.log\nexit " +
                        std::to_string(exitCode) + "\n");
        chmod(path.c_str(), 0755);
    }
    std::string commandLog() const { return read(dir + "/commands.log"); }
    void claim(const std::string& json) { write(etc + "/portvx/portvx.conf", json); }
    // Group portvx with that gid and those members (none: no group portvx at all).
    void portvxGroup(gid_t gid, const std::string& members) {
        write(etc + "/group",
              "users:x:100:\nportvx:x:" + std::to_string(gid) + ":" + members + "\n");
    }
    // alice, and the card service's user portvxd with that uid.
    void serviceUser(uid_t uid) {
        write(etc + "/passwd",
              "alice:x:1000:4242::/home/alice:/bin/sh\nportvxd:x:" + std::to_string(uid) +
                  ":65534::/nonexistent:/usr/sbin/nologin\n");
    }
    // The group node of a bound card: a plain file of this process's user and `mode`.
    void groupNode(const std::string& group, mode_t mode) {
        const std::string node = root + "/dev/vfio/" + group;
        write(node, "");
        chmod(node.c_str(), mode);
    }
    // A listening daemon socket at the default place under the root.
    void serveSocket() {
        const std::string path = root + "/run/portvx/portvxd.sock";
        listener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener, 4), 0);
    }

    std::vector<std::string> paths() const {
        return {"--sysfs", sysfs, "--etc", etc, "--root", root};
    }
    ToolRun run(std::vector<std::string> arguments, const Environment& environment = {},
                bool asNobody = false) const {
        for (const std::string& path : paths())
            arguments.push_back(path);
        // Only the stub commands a test puts in bin/ can run: nothing reaches this machine.
        Environment withPath{{"PATH", dir + "/bin"}};
        withPath.insert(withPath.end(), environment.begin(), environment.end());
        return runSetupTool(arguments, withPath, asNobody);
    }

    std::string dir, sysfs, etc, root;
    int listener = -1;
};

inline const char* const kCard = "0000:00:04.0";
inline const char* const kClaim = R"({"vendor": "0x1b36", "devices": ["0x0002"]})";

// A machine where everything is ready for alice but the parts a test takes away: the card in
// IOMMU group 5 bound to vfio-pci, its node portvxd's with mode 0600, resets stopped, alice in
// group portvx, the daemon's socket listening. The udev rules are what the tool itself writes.
inline void makeReady(FakeMachine& machine) {
    machine.claim(kClaim);
    machine.addFunction(kCard, "0x1b36", "0x0002", "vfio-pci", "5");
    machine.addFunction("0000:00:1f.0", "0x8086", "0x2918", "lpc_ich", "6");
    machine.portvxGroup(getegid(), "alice");
    machine.groupNode("5", 0600);
    machine.serveSocket();
    ASSERT_EQ(machine.run({"--user", "alice"}).exitCode, 0);
}
