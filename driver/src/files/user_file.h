// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// A file a user named for the tools to write (an export, a recording): one way of writing it for
// the bench tool, the panel and every later writer, so that it never harms another file and never
// hangs.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace portvx::files {

// Why a file was not written. `Refused`: before anything was written (the target is not a file,
// a link may not be followed, a folder is missing or closed); `Failed`: a write failed, and the
// message says what is left; `Stopped`: `stopRequested` said so while an open or a write waited.
class FileError : public std::runtime_error {
  public:
    enum class Kind { Refused, Failed, Stopped };
    FileError(Kind kind, const std::string& reason) : std::runtime_error(reason), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

struct WriteOptions {
    // A FIFO that no program reads yet: wait for a reader (a command-line tool), or refuse it at
    // once (a window, which must not hang).
    bool waitForReader = false;
    // Called once when the open begins to wait for a reader (to tell the user why nothing
    // happens).
    std::function<void()> waitingForReader;
    // Asked at least every 10 ms while an open waits for a reader or a write for room, and when
    // a write is interrupted by a signal; true ends the wait with FileError::Stopped. Empty: the
    // wait ends only with the reader.
    std::function<bool()> stopRequested;
};

// How the target is written, decided when the file is opened.
enum class WriteWay {
    StandardOutput,  // "-"
    NewFile,         // nothing there: a new file, its mode 0666 less the umask
    Replaced,        // a regular file: replaced whole when complete, its mode and owner kept
    InPlace,         // a regular file with other hard links, or whose owner cannot be kept:
                     // overwritten when complete, so that every name sees the new content
    Fifo,            // a FIFO the path names itself (not through a link): written as it comes
};

// Opening resolves the path one name at a time, as the kernel would, and refuses before
// anything is written: a folder, a device, a socket, a FIFO reached through a symbolic link, a
// symbolic link in a sticky folder writable by all whose owner is neither the user nor the
// folder's owner (the kernel's protected_symlinks rule, applied whatever the kernel's setting),
// a file the user may not write. Everything but standard output and a FIFO is written to a
// temporary file beside the target (mode 0600), which takes the target's place only on
// commit(): a file not committed (a failure, an interrupt, a destructor) leaves the target as it
// was and nothing beside it.
class UserFile {
  public:
    explicit UserFile(const std::string& path, WriteOptions options = {});
    ~UserFile();
    UserFile(const UserFile&) = delete;
    UserFile& operator=(const UserFile&) = delete;

    // Buffered; written out when the buffer fills, on flush() and on commit().
    void write(std::string_view data);
    void flush();
    // The content is complete: it takes the target's place.
    void commit();

    WriteWay way() const { return way_; }
    const std::string& path() const { return path_; }

  private:
    void openTarget();
    void openStaging(int folderFd, const struct stat* existing);
    bool takeOverOwnerAndMode(const struct stat& existing);
    void waitForRoom();
    void takeThePlace();
    void copyIntoTarget();
    void removeStaging();
    void release();
    [[noreturn]] void fail(int error) const;
    [[noreturn]] void failTaking(int error) const;
    [[noreturn]] void failPartly(int error) const;

    std::string path_;
    WriteOptions options_;
    WriteWay way_ = WriteWay::NewFile;
    std::string buffer_;
    int fd_ = -1;             // where the writes go: standard output, the FIFO, the staging file
    int folderFd_ = -1;       // the target's folder (O_PATH), for the staging file and the rename
    int targetFd_ = -1;       // in place: the target, open for writing
    std::string leaf_;        // the target's name in its folder
    std::string staging_;     // the staging file's name in the same folder, until it is removed
    dev_t targetDevice_ = 0;  // the regular file that was looked at, to replace that one only
    ino_t targetInode_ = 0;
};

}  // namespace portvx::files
