// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The daemon's side of the segment's lock. Clients take the segment's robust, process-shared
// glibc mutex with pthread calls; the daemon takes the same mutex by its futex protocol (owner's
// thread id in the lock word, the waiters and owner-died bits) without ever putting it on its own
// robust list. glibc links a robust mutex it holds into that list through pointers stored inside
// the mutex, in memory every member of group portvx can write, and follows them on unlock: a
// member who rewrote them would make the daemon write where they point. The daemon's way follows
// nothing it reads. Should the daemon die holding the lock, no owner-died bit is set; its clients
// give up on the lock after their time limit and, their connection closed, attach to the next
// daemon.
#pragma once

#include <chrono>
#include <string>

#include "segment/segment.h"

namespace portvx::daemon {

class SegmentLock {
  public:
    SegmentLock(detail::Segment& segment, std::chrono::milliseconds timeout);
    ~SegmentLock();
    SegmentLock(const SegmentLock&) = delete;
    SegmentLock& operator=(const SegmentLock&) = delete;

    bool held() const { return held_; }
    // Why it was not taken: held by another for longer than the timeout, or left in a state no
    // client could take it from. Empty when held.
    const std::string& failure() const { return failure_; }
    void unlock();

  private:
    detail::Segment& segment_;
    bool held_ = false;
    std::string failure_;
};

}  // namespace portvx::daemon
