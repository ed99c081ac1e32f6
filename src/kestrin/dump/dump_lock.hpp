// kestrin's lock of a dump file, which loads and saves of one file share, whatever name each
// reaches it by (a file bound into a container has one inside and another outside it).
//
// What it promises:
// - A load of a regular file reads while no save copies into that file: every load holds the lock
//   shared until it has read the file, and a save copying into a bound file holds it exclusively
//   (a save that replaces its target by a rename needs no lock).
// - A save that waits goes before the loads that come after it: it waits for the loads already
//   reading and for the saves ahead of it, and no more.
// - A lock that the program holds itself never makes its own load or save wait: a flock(2) lock
//   is a lock of another kind, and a record lock of the process over the whole file (Python's
//   fcntl.lockf, fcntl F_SETLK) is recognised as the process's own.
// - The waits of one load or one save for other processes share one deadline, kLockWaitSeconds
//   after the first of them began: the call then fails, however many waits it took. Waits ask
//   the interrupt hook between tries (which may throw Interrupted).
//
// The lock is two bytes far past the end of any dump, the queue byte and the file byte, locked as
// open file description locks (fcntl F_OFD_SETLK): the system keeps them apart from flock(2)
// locks, and they belong to the open file, so that they go when its last descriptor is closed,
// which is how they are released. A load takes both bytes shared in one call and lets the queue
// byte go at once; a save takes the queue byte exclusively first, which turns away the loads that
// come after it, then the file byte, which it gets once the loads already reading are done.
// Another program can read a bound file without ever seeing it half copied by holding a shared
// record lock of the whole file while it reads (fcntl.lockf(file, fcntl.LOCK_SH)), which saves
// wait for; a flock(2) lock of another program holds no kestrin load or save back.
//
// Where the process's own record lock is in the way of a byte, the byte is not locked. A load
// needs none then: its shared lock is in the way only of an exclusive one, which keeps every other
// process's lock of the byte out. A save cannot keep later loads out then, and is told so
// (`CopyLock::take`). A file system that cannot lock (ENOLCK, EOPNOTSUPP, EINVAL) is read and
// copied into without the lock.
//
// Failures throw `Error` (InternalError) with the caller's `failure` prefix followed by "the file
// stayed locked for 30 s: " and the system's text of EWOULDBLOCK when a wait ends, or by the
// system's error when the lock cannot be asked for.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace kestrin::dump {

// The longest that the waits of one save or one load for other processes' locks of the file last.
inline constexpr int kLockWaitSeconds = 30;

// Takes the shared lock of a load of the regular file open for reading as `descriptor`, held until
// the file's last descriptor is closed. Waits while a save copies into the file or waits to.
void lock_for_load(int descriptor, std::string_view failure);

// The time that the waits of one call share: kLockWaitSeconds from the start of the first.
class LockDeadline {
 public:
  explicit LockDeadline(std::string_view failure) : failure_(failure) {}

  std::string_view failure() const { return failure_; }
  // The time left, counted from the first call; throws the call's failure once none is left.
  std::chrono::steady_clock::duration left();

 private:
  std::string_view failure_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// kestrin's exclusive lock of a save's copy into the regular file open for writing as
// `descriptor`, held until the file's last descriptor is closed, and the save's waits for it,
// which end together.
class CopyLock {
 public:
  CopyLock(int descriptor, std::string_view failure)
      : descriptor_(descriptor), deadline_(failure) {}

  // Takes the lock, waiting while loads read the file and while other saves copy into it or wait
  // to. Returns whether it keeps every load out; false where the process's own record lock is in
  // its way or the file system cannot lock: loads of other processes may then begin at any
  // moment, and the save waits for those that have begun (`wait_for_loads`) and marks the file
  // before it changes anything else.
  bool take();

  // Waits until no other process holds a lock of the file that the copy's lock would wait for: the
  // loads that have begun are done. Asks the interrupt hook between tries.
  void wait_for_loads();

 private:
  int descriptor_;
  LockDeadline deadline_;
};

}  // namespace kestrin::dump
