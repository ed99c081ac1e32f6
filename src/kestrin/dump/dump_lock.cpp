// The lock that loads and saves of one bound file share.
#include "kestrin/dump/dump_lock.hpp"

#include <sys/file.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "kestrin/common/error.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/dump/dump_file.hpp"

namespace kestrin::dump {

void lock_waiting(int descriptor, int operation, std::string_view failure) {
  using Clock = std::chrono::steady_clock;
  constexpr Clock::duration kLongestPause = std::chrono::milliseconds(32);
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kLockWaitSeconds);
  Clock::duration pause = std::chrono::milliseconds(1);
  while (::flock(descriptor, operation | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      throw Error::internal_error(std::string(failure) + os_error_text(errno));
    }
    const Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      throw Error::internal_error(
          std::string(failure) + "another process held the file's lock for " +
          std::to_string(kLockWaitSeconds) + " s: " + os_error_text(EWOULDBLOCK));
    }
    // Shorter than a second, as kLongestPause is. A signal cuts it short and is answered at once.
    const std::chrono::nanoseconds next = std::min(pause, left);
    const timespec length{0, static_cast<long>(next.count())};
    ::nanosleep(&length, nullptr);
    check_interrupt();
    pause = std::min(pause * 2, kLongestPause);
  }
}

}  // namespace kestrin::dump
