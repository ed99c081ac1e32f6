// Internal checks.
//
// KESTRIN_DCHECK(condition) states an invariant the code relies on (an accessor's REQUIRES, say).
// It is compiled in when KESTRIN_DCHECKS is defined, which the sanitizer build does, and then a
// false condition prints the condition and its place and aborts; otherwise it costs nothing and
// the condition is not evaluated. It is never a way to report bad input: input errors are Errors.
#pragma once

namespace kestrin {

[[noreturn]] void dcheck_failed(const char* condition, const char* file, int line) noexcept;

}  // namespace kestrin

#if defined(KESTRIN_DCHECKS)
#define KESTRIN_DCHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::kestrin::dcheck_failed(#condition, __FILE__, __LINE__))
#else
#define KESTRIN_DCHECK(condition) static_cast<void>(0)
#endif
