// The lock of a dump file: open file description locks on the queue byte and the file byte, the
// process's own record locks told apart from other processes' locks, and bounded waits.
#include "kestrin/dump/dump_lock.hpp"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "kestrin/common/error.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/dump/os_error.hpp"

namespace kestrin::dump {

namespace {

// `count` bytes from `start`, for a lock of `type` (F_RDLCK, F_WRLCK or F_UNLCK). The process id
// stays 0, as open file description locks require.
struct flock byte_range(short type, off_t start, off_t count) {
  struct flock range{};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = count;
  return range;
}

bool cannot_lock(int error_number) {
  return error_number == ENOLCK || error_number == EOPNOTSUPP || error_number == EINVAL;
}

[[noreturn]] void fail(std::string_view failure, int error_number) {
  throw Error::internal_error(std::string(failure) + os_error_text(error_number));
}

// One wait for other processes' locks: pauses growing from 1 ms to 32 ms, within the time the
// call's waits share, the interrupt hook asked after each.
class LockWait {
 public:
  explicit LockWait(LockDeadline& deadline) : deadline_(deadline) {}

  void pause() {
    // Shorter than a second, as kLongestPause is. A signal cuts it short.
    const std::chrono::nanoseconds next =
        std::min<std::chrono::nanoseconds>(pause_, deadline_.left());
    const timespec length{0, static_cast<long>(next.count())};
    ::nanosleep(&length, nullptr);
    check_interrupt();
    pause_ = std::min(pause_ * 2, kLongestPause);
  }

  std::string_view failure() const { return deadline_.failure(); }

 private:
  static constexpr std::chrono::nanoseconds kLongestPause = std::chrono::milliseconds(32);

  LockDeadline& deadline_;
  std::chrono::nanoseconds pause_ = std::chrono::milliseconds(1);
};

// The bytes of the lock, 4 EiB into the file, where no dump reaches, and a byte beside them that
// no kestrin lock takes, where only other locks than kestrin's are found.
constexpr off_t kQueueByte = off_t{1} << 62;
constexpr off_t kFileByte = kQueueByte + 1;
constexpr off_t kProbeByte = kFileByte + 1;

// Whether a record lock of this process that a lock of `type` would wait for covers the file's far
// bytes: such a lock shows the process that holds it (an open file description lock shows -1).
// A record lock over the whole file, as fcntl.lockf takes, covers the probe byte with the others.
bool held_by_this_process(int descriptor, short type, std::string_view failure) {
  struct flock holder = byte_range(type, kProbeByte, 1);
  if (::fcntl(descriptor, F_OFD_GETLK, &holder) != 0) fail(failure, errno);
  return holder.l_type != F_UNLCK && holder.l_pid == ::getpid();
}

enum class Taken {
  kLocked,         // the lock is held through the descriptor
  kByThisProcess,  // a record lock of this process is in its way: not taken
  kCannotLock,     // the file system has no locks
};

// Takes the lock `type` of the byte `byte`, waiting while another process holds one in its way.
Taken take_byte(int descriptor, short type, off_t byte, LockWait& wait) {
  for (;;) {
    struct flock range = byte_range(type, byte, 1);
    if (::fcntl(descriptor, F_OFD_SETLK, &range) == 0) return Taken::kLocked;
    if (cannot_lock(errno)) return Taken::kCannotLock;
    if (errno != EAGAIN && errno != EACCES) fail(wait.failure(), errno);
    if (held_by_this_process(descriptor, type, wait.failure())) return Taken::kByThisProcess;
    wait.pause();
  }
}

void unlock(int descriptor, off_t byte, std::string_view failure) {
  struct flock range = byte_range(F_UNLCK, byte, 1);
  if (::fcntl(descriptor, F_OFD_SETLK, &range) != 0) fail(failure, errno);
}

}  // namespace

std::chrono::steady_clock::duration LockDeadline::left() {
  const auto now = std::chrono::steady_clock::now();
  if (!deadline_) deadline_ = now + std::chrono::seconds(kLockWaitSeconds);
  const auto time_left = *deadline_ - now;
  if (time_left <= std::chrono::steady_clock::duration::zero()) {
    throw Error::internal_error(std::string(failure_) + "the file stayed locked for " +
                                std::to_string(kLockWaitSeconds) +
                                " s: " + os_error_text(EWOULDBLOCK));
  }
  return time_left;
}

void lock_for_load(int descriptor, std::string_view failure) {
  // Both bytes in one call while no save waits or copies; the queue byte goes at once, so that a
  // save that comes next can wait in it.
  struct flock both = byte_range(F_RDLCK, kQueueByte, 2);
  if (::fcntl(descriptor, F_OFD_SETLK, &both) == 0) return unlock(descriptor, kQueueByte, failure);
  if (cannot_lock(errno)) return;
  if (errno != EAGAIN && errno != EACCES) fail(failure, errno);
  // A save waits or copies, or a record lock covers the bytes. A shared lock waits only for an
  // exclusive one: where this process holds that, no other process holds or takes the byte while
  // it does, and the byte needs no lock of the load's own.
  LockDeadline deadline(failure);
  LockWait wait(deadline);
  const Taken queue = take_byte(descriptor, F_RDLCK, kQueueByte, wait);
  if (queue == Taken::kCannotLock) return;
  take_byte(descriptor, F_RDLCK, kFileByte, wait);
  if (queue == Taken::kLocked) unlock(descriptor, kQueueByte, failure);
}

bool CopyLock::take() {
  LockWait wait(deadline_);
  if (take_byte(descriptor_, F_WRLCK, kQueueByte, wait) == Taken::kCannotLock) return false;
  return take_byte(descriptor_, F_WRLCK, kFileByte, wait) == Taken::kLocked;
}

void CopyLock::wait_for_loads() {
  LockWait wait(deadline_);
  for (;;) {
    // Asked as a record lock of this process, which the process's own record locks never stop.
    struct flock holder = byte_range(F_WRLCK, kFileByte, 1);
    if (::fcntl(descriptor_, F_GETLK, &holder) != 0) {
      if (cannot_lock(errno)) return;
      fail(deadline_.failure(), errno);
    }
    if (holder.l_type == F_UNLCK) return;
    wait.pause();
  }
}

}  // namespace kestrin::dump
