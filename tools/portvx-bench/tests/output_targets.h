// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The targets a user may name for a file the tools write (a new name, their own files, links,
// FIFOs, devices, a folder, another user's link in a shared folder), made in a test's own folder,
// and what must be there afterwards: one table for every writer of a user's file.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace outputtargets {

enum class Target {
    NewFile,
    Own0600File,
    OtherUsersFile,  // root replaces a file of another user: it stays theirs
    HardLinkedFile,
    OwnSymlink,
    ForeignSymlinkInStickyFolder,
    ForeignFolderLinkInStickyFolder,
    FifoWithReader,
    FifoThroughLink,
    DevNull,
    DeviceNode,
    Folder,
};

inline const std::vector<Target> kAllTargets = {
    Target::NewFile,
    Target::Own0600File,
    Target::OtherUsersFile,
    Target::HardLinkedFile,
    Target::OwnSymlink,
    Target::ForeignSymlinkInStickyFolder,
    Target::ForeignFolderLinkInStickyFolder,
    Target::FifoWithReader,
    Target::FifoThroughLink,
    Target::DevNull,
    Target::DeviceNode,
    Target::Folder,
};

inline std::string targetName(Target target) {
    switch (target) {
        case Target::NewFile:
            return "NewFile";
        case Target::Own0600File:
            return "Own0600File";
        case Target::OtherUsersFile:
            return "OtherUsersFile";
        case Target::HardLinkedFile:
            return "HardLinkedFile";
        case Target::OwnSymlink:
            return "OwnSymlink";
        case Target::ForeignSymlinkInStickyFolder:
            return "ForeignSymlinkInStickyFolder";
        case Target::ForeignFolderLinkInStickyFolder:
            return "ForeignFolderLinkInStickyFolder";
        case Target::FifoWithReader:
            return "FifoWithReader";
        case Target::FifoThroughLink:
            return "FifoThroughLink";
        case Target::DevNull:
            return "DevNull";
        case Target::DeviceNode:
            return "DeviceNode";
        case Target::Folder:
            return "Folder";
    }
    return "?";
}

inline void PrintTo(Target target, std::ostream* out) {
    *out << targetName(target);
}

// The other user of the root-only cases: owning a file needs no account, only a number.
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;
// The umask of every writer under test, so that a new file's mode shows it was applied.
constexpr mode_t kUmask = 027;

// Whether the target is written, and a part of the message that refuses it.
struct Expected {
    bool written;
    std::string refusal;
};

inline Expected expected(Target target) {
    switch (target) {
        case Target::ForeignSymlinkInStickyFolder:
        case Target::ForeignFolderLinkInStickyFolder:
            return {false, "is a symbolic link of another user in a folder everyone may write to"};
        case Target::FifoThroughLink:
            return {false, "it is a FIFO reached through a symbolic link"};
        case Target::DevNull:
        case Target::DeviceNode:
            return {false, "it is a device, not a file"};
        case Target::Folder:
            return {false, "it is a folder"};
        default:
            return {true, ""};
    }
}

inline std::string readText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline struct stat statOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

// A folder of the test's own where each target is made; removed with everything in it.
class TargetFolder {
  public:
    TargetFolder() {
        char pattern[] = "/tmp/portvx-output-targets-XXXXXX";
        EXPECT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        umaskBefore_ = umask(kUmask);
    }
    ~TargetFolder() {
        umask(umaskBefore_);
        if (reader_ >= 0)
            close(reader_);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    TargetFolder(const TargetFolder&) = delete;
    TargetFolder& operator=(const TargetFolder&) = delete;

    static bool needsRoot(Target target) {
        return target == Target::OtherUsersFile || target == Target::ForeignSymlinkInStickyFolder ||
               target == Target::ForeignFolderLinkInStickyFolder || target == Target::DeviceNode;
    }

    // Makes the target; returns the path a writer is given.
    std::string make(Target target) {
        const std::string path = makeTarget(target);
        namesBefore_ = namesIn(folder);
        sharedBefore_ = namesIn(folder + "/shared");
        return path;
    }

    // What is there after a writer ran: the export (as `isExport` tells it) where it was to go,
    // with the mode and links it is to have; the user's files where it was refused; nothing else.
    void check(Target target, const std::function<bool(const std::string&)>& isExport) {
        checkTarget(target, isExport);
        std::vector<std::string> names = namesBefore_;
        if (target == Target::NewFile) {
            names.push_back("new.out");
            std::sort(names.begin(), names.end());
        }
        EXPECT_EQ(namesIn(folder), names) << "a file left behind or removed";
        EXPECT_EQ(namesIn(folder + "/shared"), sharedBefore_);
    }

    std::string at(const std::string& name) const { return folder + "/" + name; }

    std::string folder;

  private:
    void writeOld(const std::string& name, mode_t mode) {
        std::ofstream(at(name)) << kOld;
        ASSERT_EQ(chmod(at(name).c_str(), mode), 0);
        watchedBefore_ = statOf(at(name));
    }

    void makeSharedFolder() {
        ASSERT_EQ(mkdir(at("shared").c_str(), 0777), 0);
        ASSERT_EQ(chmod(at("shared").c_str(), 01777), 0);  // as /tmp is
    }

    void plantLink(const std::string& to, const std::string& name) {
        ASSERT_EQ(symlink(to.c_str(), at(name).c_str()), 0);
        ASSERT_EQ(lchown(at(name).c_str(), kOtherUser, kOtherGroup), 0);
    }

    std::string makeTarget(Target target) {
        switch (target) {
            case Target::NewFile:
                return at("new.out");
            case Target::Own0600File:
                writeOld("own.out", 0600);
                return at("own.out");
            case Target::OtherUsersFile:
                writeOld("theirs.out", 0640);
                EXPECT_EQ(chown(at("theirs.out").c_str(), kOtherUser, kOtherGroup), 0);
                watchedBefore_ = statOf(at("theirs.out"));
                return at("theirs.out");
            case Target::HardLinkedFile:
                writeOld("linked.out", 0640);
                EXPECT_EQ(link(at("linked.out").c_str(), at("linked-too.out").c_str()), 0);
                watchedBefore_ = statOf(at("linked.out"));
                return at("linked.out");
            case Target::OwnSymlink:
                writeOld("mine-target.out", 0600);
                EXPECT_EQ(symlink("mine-target.out", at("mine.out").c_str()), 0);
                return at("mine.out");
            case Target::ForeignSymlinkInStickyFolder:
                writeOld("victim.out", 0600);
                makeSharedFolder();
                plantLink(at("victim.out"), "shared/planted");
                return at("shared/planted");
            case Target::ForeignFolderLinkInStickyFolder:
                EXPECT_EQ(mkdir(at("private").c_str(), 0700), 0);
                writeOld("private/victim.out", 0600);
                makeSharedFolder();
                plantLink(at("private"), "shared/planted-folder");
                return at("shared/planted-folder/victim.out");
            case Target::FifoWithReader:
            case Target::FifoThroughLink:
                EXPECT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
                // A reader there, so that a refusal is for the link and not for the lack of one.
                reader_ = open(at("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                EXPECT_GE(reader_, 0);
                if (target == Target::FifoWithReader)
                    return at("fifo");
                EXPECT_EQ(symlink("fifo", at("fifo-link").c_str()), 0);
                return at("fifo-link");
            case Target::DevNull:
                watchedBefore_ = statOf("/dev/null");
                return "/dev/null";
            case Target::DeviceNode:
                // The kernel's full device, as a node of the test's own: harmless if it were lost.
                EXPECT_EQ(mknod(at("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
                watchedBefore_ = statOf(at("full"));
                return at("full");
            case Target::Folder:
                EXPECT_EQ(mkdir(at("sub").c_str(), 0755), 0);
                return at("sub");
        }
        return "";
    }

    std::string fromReader() const {
        std::string text;
        char chunk[4096];
        for (ssize_t got; (got = read(reader_, chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<size_t>(got));
        return text;
    }

    // The file took the export, kept its identity where it is to, and has the mode and links.
    void expectExport(const std::string& name, mode_t mode, nlink_t links,
                      const std::function<bool(const std::string&)>& isExport) {
        const std::string text = readText(at(name));
        EXPECT_TRUE(isExport(text)) << name << ": " << text.substr(0, 200);
        EXPECT_EQ(text.find("the user's own content"), std::string::npos) << "not cut: " << name;
        const struct stat info = statOf(at(name));
        EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
        EXPECT_EQ(info.st_mode & 07777, mode) << name;
        EXPECT_EQ(info.st_nlink, links) << name;
    }

    void expectUntouched(const std::string& name, mode_t mode) {
        EXPECT_EQ(readText(at(name)), kOld) << name;
        EXPECT_EQ(statOf(at(name)).st_mode & 07777, mode) << name;
    }

    void expectSameNode(const std::string& path, mode_t type) {
        const struct stat info = statOf(path);
        EXPECT_EQ(info.st_mode & S_IFMT, type) << path;
        EXPECT_EQ(info.st_rdev, watchedBefore_.st_rdev) << path;
    }

    void checkTarget(Target target, const std::function<bool(const std::string&)>& isExport) {
        switch (target) {
            case Target::NewFile:
                expectExport("new.out", 0666 & ~kUmask, 1, isExport);
                break;
            case Target::Own0600File:
                expectExport("own.out", 0600, 1, isExport);
                break;
            case Target::OtherUsersFile: {
                expectExport("theirs.out", 0640, 1, isExport);
                const struct stat info = statOf(at("theirs.out"));
                EXPECT_EQ(info.st_uid, kOtherUser);
                EXPECT_EQ(info.st_gid, kOtherGroup);
                break;
            }
            case Target::HardLinkedFile:
                expectExport("linked.out", 0640, 2, isExport);
                expectExport("linked-too.out", 0640, 2, isExport);
                EXPECT_EQ(statOf(at("linked.out")).st_ino, watchedBefore_.st_ino) << "unlinked";
                break;
            case Target::OwnSymlink:
                EXPECT_TRUE(S_ISLNK(statOf(at("mine.out")).st_mode)) << "the link was replaced";
                expectExport("mine-target.out", 0600, 1, isExport);
                break;
            case Target::ForeignSymlinkInStickyFolder:
                expectUntouched("victim.out", 0600);
                EXPECT_TRUE(S_ISLNK(statOf(at("shared/planted")).st_mode));
                break;
            case Target::ForeignFolderLinkInStickyFolder:
                expectUntouched("private/victim.out", 0600);
                EXPECT_EQ(namesIn(at("private")), std::vector<std::string>{"victim.out"});
                break;
            case Target::FifoWithReader:
                EXPECT_TRUE(isExport(fromReader()));
                EXPECT_TRUE(S_ISFIFO(statOf(at("fifo")).st_mode));
                break;
            case Target::FifoThroughLink:
                EXPECT_EQ(fromReader(), "");
                EXPECT_TRUE(S_ISFIFO(statOf(at("fifo")).st_mode));
                EXPECT_TRUE(S_ISLNK(statOf(at("fifo-link")).st_mode));
                break;
            case Target::DevNull:
                expectSameNode("/dev/null", S_IFCHR);
                break;
            case Target::DeviceNode:
                expectSameNode(at("full"), S_IFCHR);
                break;
            case Target::Folder:
                EXPECT_TRUE(S_ISDIR(statOf(at("sub")).st_mode));
                EXPECT_TRUE(namesIn(at("sub")).empty());
                break;
        }
    }

    // Longer than an export may be: a file written in place and not cut shows its old end.
    static inline const std::string kOld = [] {
        std::string text;
        for (int line = 0; line < 40; ++line)
            text += "the user's own content\n";
        return text;
    }();
    mode_t umaskBefore_ = 0;
    int reader_ = -1;
    struct stat watchedBefore_ {};
    std::vector<std::string> namesBefore_, sharedBefore_;
};

}  // namespace outputtargets
