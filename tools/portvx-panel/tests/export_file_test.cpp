// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The helper of the panel's exports ("Export VCD...", "Export CSV...") against every target a
// user may name: what is written where, the mode and links afterwards, and the message the status
// line shows; a FIFO no program reads, a read-only folder and a full disk.
#include <fcntl.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

#include "../../portvx-bench/tests/output_targets.h"
#include "ExportFile.h"

namespace {

using outputtargets::Target;
using outputtargets::TargetFolder;

const QByteArray kExport = "sequence,time,process,operation,card,offset,value,result\n1,0.5\n";

bool isExport(const std::string& text) {
    return text == kExport.toStdString();
}

QString saveAt(const std::string& path, const QByteArray& data = kExport) {
    return panel::saveExport(QString::fromStdString(path), data);
}

class PanelExport : public ::testing::TestWithParam<Target> {};

TEST_P(PanelExport, WritesOnlyWhereItMayKeepingModeAndLinksAndSaysWhatItRefused) {
    const Target target = GetParam();
    if (TargetFolder::needsRoot(target) && geteuid() != 0)
        GTEST_SKIP() << "needs root (another user's file or link, a device node)";
    TargetFolder folder;
    const std::string path = folder.make(target);
    const QString error = saveAt(path);
    const outputtargets::Expected expected = outputtargets::expected(target);
    if (expected.written) {
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    } else {
        EXPECT_TRUE(error.startsWith(QString::fromStdString("cannot write " + path + ": ")))
            << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromStdString(expected.refusal)))
            << error.toStdString();
    }
    folder.check(target, isExport);
}

INSTANTIATE_TEST_SUITE_P(Table, PanelExport, ::testing::ValuesIn(outputtargets::kAllTargets),
                         [](const ::testing::TestParamInfo<Target>& info) {
                             return outputtargets::targetName(info.param);
                         });

// A window must not wait: a FIFO that no program reads is refused at once, and left as it was.
TEST(PanelExportFifo, AFifoNoProgramReadsIsRefusedAtOnce) {
    TargetFolder folder;
    const std::string fifo = folder.at("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const QString error = saveAt(fifo);
    EXPECT_EQ(error, QString::fromStdString("cannot write " + fifo +
                                            ": it is a FIFO that no program reads"));
    EXPECT_TRUE(S_ISFIFO(outputtargets::statOf(fifo).st_mode));
    EXPECT_EQ(outputtargets::namesIn(folder.folder), std::vector<std::string>{"fifo"});
}

// The user's own file in a folder of the test's own, and a new name beside it.
struct FolderWithFile {
    TargetFolder folder;
    std::string sub = folder.at("sub"), keep = sub + "/keep.out", fresh = sub + "/new.out";
    std::string kept = "the user's own content\n";
    FolderWithFile() {
        EXPECT_EQ(chmod(folder.folder.c_str(), 0755), 0);
        EXPECT_EQ(mkdir(sub.c_str(), 0755), 0);
        EXPECT_EQ(chmod(sub.c_str(), 0755), 0);
        std::ofstream(keep) << kept;
        EXPECT_EQ(chmod(keep.c_str(), 0666), 0);
    }
};

// Root's permission checks are those of another user while the filesystem user ID is not 0
// (setfsuid drops the capabilities that pass over a folder's mode, for this thread only).
class AsAnotherUser {
  public:
    AsAnotherUser() : root_(geteuid() == 0) {
        if (root_)
            setfsuid(outputtargets::kOtherUser);
    }
    ~AsAnotherUser() {
        if (root_)
            setfsuid(0);
    }

  private:
    bool root_;
};

TEST(PanelExportFolder, AReadOnlyFolderIsRefusedBeforeAnythingIsWritten) {
    FolderWithFile at;
    ASSERT_EQ(chmod(at.sub.c_str(), 0555), 0);
    for (const std::string& path : {at.keep, at.fresh}) {
        SCOPED_TRACE(path);
        QString error;
        {
            AsAnotherUser notRoot;
            error = saveAt(path);
        }
        EXPECT_EQ(error, QString::fromStdString("cannot write " + path + ": Permission denied"));
        EXPECT_EQ(outputtargets::readText(at.keep), at.kept);
        EXPECT_EQ(outputtargets::namesIn(at.sub), std::vector<std::string>{"keep.out"});
    }
    chmod(at.sub.c_str(), 0755);
}

// No room for the export: a file size limit fails the write part way, as a full disk does (a
// disk of the test's own would need a mount namespace, which a process with threads cannot
// enter).
TEST(PanelExportFolder, AnExportWithoutRoomLeavesTheFileAsItWasAndNothingBeside) {
    FolderWithFile at;
    ASSERT_EQ(link(at.keep.c_str(), (at.sub + "/linked.out").c_str()), 0);
    const QByteArray large(256 * 1024, 'x');
    struct Case {
        std::string path, leftAsItWas;
    };
    const Case cases[] = {{at.keep, "the file is left as it was"},
                          {at.sub + "/linked.out", "the file is left as it was"},
                          {at.fresh, "no file was made"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        rlimit before{};
        getrlimit(RLIMIT_FSIZE, &before);
        const rlimit small{64 * 1024, before.rlim_max};
        struct sigaction ignore {
        }, previous{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &previous);
        setrlimit(RLIMIT_FSIZE, &small);
        const QString error = saveAt(c.path, large);
        setrlimit(RLIMIT_FSIZE, &before);
        sigaction(SIGXFSZ, &previous, nullptr);
        EXPECT_EQ(error, QString::fromStdString("cannot write " + c.path + ": File too large; " +
                                                c.leftAsItWas));
        EXPECT_EQ(outputtargets::readText(at.keep), at.kept);
        EXPECT_EQ(outputtargets::statOf(at.keep).st_nlink, 2u);
        EXPECT_EQ(outputtargets::namesIn(at.sub),
                  (std::vector<std::string>{"keep.out", "linked.out"}));
    }
}

}  // namespace
