// The lock that loads and saves of one bound file share: a save copies into the file under its
// exclusive lock, and a load reads it under its shared one, so that a load reads one save's whole
// text. Waits are bounded and answer the interrupt hook.
#pragma once

#include <string_view>

namespace kestrin::dump {

// The longest a save or a load waits for a bound file's lock.
inline constexpr int kLockWaitSeconds = 30;

// Takes the lock `operation` (LOCK_SH or LOCK_EX, as flock(2)) of the file open as `descriptor`,
// trying again after short pauses (growing from 1 ms to 32 ms) while another process holds it, and
// asking the interrupt hook after each (which may throw Interrupted). Throws Error (InternalError)
// with `failure` followed by "another process held the file's lock for 30 s: " and the system's
// text of EWOULDBLOCK when kLockWaitSeconds pass without the lock, or by the system's error when
// the lock cannot be had.
void lock_waiting(int descriptor, int operation, std::string_view failure);

}  // namespace kestrin::dump
