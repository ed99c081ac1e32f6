// Streaming, pretty-printed JSON output into a file that replaces its target atomically.
//
// `DumpOutputFile` writes into a new temporary file in the target's folder through a 64 KiB buffer
// and, on `commit`, flushes, syncs and closes it and renames it over the target; until then the
// target is untouched, and a file that is never committed (a failure, an exception) is removed by
// the destructor. The target keeps what it is: a symbolic link stays a link and the file it names
// is the one replaced; a replaced file's permissions, and its owner and group where the system
// permits, pass to the new file. Each save creates a temporary file of its own, named
// ".kestrin-save-<16 hex digits>-<16 random hex digits>.tmp" (the first digits a hash of the
// target's name), short whatever the target's name, so saves of one target from several processes
// never write into one file: the target is always a whole earlier file or a whole new one. A save
// holds a lock on its file from its creation until it has been renamed or removed, so that a
// regular file of such a name whose lock nobody holds is the leftover of a process that died while
// saving, which the next save of the target removes (and which a user may remove); nothing else is
// removed, and nothing that is not a regular file is opened.
//
// `JsonWriter` lays JSON text out on top of it: two spaces of indentation per level, one member or
// element per line, ": " after keys, "{}" and "[]" for empty containers, no line feed after the
// last closing bracket.
//
// Failures throw `Error` (InternalError) with the texts of the dump file: "Failed to create file: "
// when the temporary file cannot be made or the rename fails, "Failed to serialize graph dump: "
// when a write, the sync or the close fails, each followed by the system's description and
// " (os error N)". A write interrupted by a signal asks the interrupt hook (common/interrupt.hpp)
// and goes on unless it says stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrin::dump {

// The name of a temporary file of a save begins and ends with these.
inline constexpr std::string_view kTemporaryPrefix = ".kestrin-save-";
inline constexpr std::string_view kTemporarySuffix = ".tmp";

// The system's description of `error_number` followed by " (os error N)".
std::string os_error_text(int error_number);

class DumpOutputFile {
 public:
  explicit DumpOutputFile(std::string target_path);
  ~DumpOutputFile();
  DumpOutputFile(const DumpOutputFile&) = delete;
  DumpOutputFile& operator=(const DumpOutputFile&) = delete;

  void write(std::string_view bytes) {
    if (bytes.size() <= kBufferSize - used_) {
      bytes.copy(buffer_ + used_, bytes.size());
      used_ += bytes.size();
    } else {
      write_slow(bytes);
    }
  }
  void put(char byte) {
    if (used_ == kBufferSize) flush();
    buffer_[used_++] = byte;
  }
  // Makes the written text the target file. After a failure the target is as it was.
  void commit();

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  void write_slow(std::string_view bytes);
  void flush();
  [[noreturn]] void fail_write(int error_number);

  std::string target_path_;
  std::string temporary_path_;
  int descriptor_ = -1;
  std::size_t used_ = 0;
  char buffer_[kBufferSize];
};

// The text of a float: the shortest digits that read back to the same number, in plain decimal
// when 1e-5 <= |value| < 1e16 (always with a fraction: 3.0, -0.0), else in scientific notation with
// a signed exponent (1e+16, 1.5e-7). REQUIRES: `value` is finite.
void append_float_text(std::string& out, double value);

class JsonWriter {
 public:
  explicit JsonWriter(DumpOutputFile& out) : out_(out) {}

  // Containers. A member's key comes first through `key`; elements need nothing before them.
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name);

  // Scalars, each a value of the current member or element.
  void string(std::string_view text);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  // REQUIRES: `value` is finite.
  void floating(double value);
  void boolean(bool value) { raw_value(value ? "true" : "false"); }
  void null() { raw_value("null"); }

 private:
  static constexpr int kMaxDepth = 256;

  void open(char bracket);
  void close(char bracket);
  // Starts a value: the separator and indentation of an element (keys handle their own members).
  void before_value();
  void raw_value(std::string_view text) {
    before_value();
    out_.write(text);
  }
  void new_line();
  // `text` between double quotes, with the JSON escapes.
  void write_quoted(std::string_view text);

  DumpOutputFile& out_;
  int depth_ = 0;
  bool after_key_ = false;
  bool has_items_[kMaxDepth] = {};
  std::string scratch_;
};

}  // namespace kestrin::dump
