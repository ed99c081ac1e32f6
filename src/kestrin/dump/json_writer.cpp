// The output file that replaces its target (the temporary name beside it, links followed,
// permissions kept, leftovers of dead saves removed), the shortest round-trip text of floats, and
// the JSON layout.
#include "kestrin/dump/json_writer.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "kestrin/common/error.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/value/float_digits.hpp"

namespace kestrin::dump {

std::string os_error_text(int error_number) {
  std::string text = std::generic_category().message(error_number);
  text += " (os error ";
  text += std::to_string(error_number);
  text += ')';
  return text;
}

namespace {

[[noreturn]] void fail_create(int error_number) {
  throw Error::internal_error("Failed to create file: " + os_error_text(error_number));
}

// The folder part of `path`, with its trailing slash ("" for a bare name).
std::string_view folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// The file `path` finally names: the end of the chain of symbolic links it starts, else `path`
// itself. The file need not exist. A chain that does not end fails with ELOOP.
std::string resolve_links(std::string path) {
  constexpr int kMostLinks = 40;  // the system's own bound on links in a path
  for (int link = 0; link <= kMostLinks; ++link) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
    const ssize_t size = ::readlink(path.c_str(), target.data(), target.size());
    if (size < 0) fail_create(errno);
    if (static_cast<std::size_t>(size) >= target.size()) continue;  // changed meanwhile: again
    target.resize(static_cast<std::size_t>(size));
    path = target.starts_with('/') ? target : std::string(folder_of(path)) + target;
  }
  fail_create(ELOOP);
}

// FNV-1a of `text`: the same on every run, so a leftover temporary file keeps its name.
std::uint64_t stable_hash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

// "<folder>/.kestrin-save-<hash of the name>[-<attempt>].tmp" beside `target`: short whatever the
// target's name, the same for every save of the target.
std::string temporary_path_beside(std::string_view target, unsigned attempt) {
  const std::string_view folder = folder_of(target);
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx",
                static_cast<unsigned long long>(stable_hash(target.substr(folder.size()))));
  std::string path(folder);
  path += kTemporaryPrefix;
  path += hash;
  if (attempt > 0) {
    path += '-';
    path += std::to_string(attempt);
  }
  path += kTemporarySuffix;
  return path;
}

// Whether the temporary file at `path` is a leftover of a save that ended without finishing: no
// process holds its lock. Such a file is removed.
bool removed_leftover(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (descriptor < 0) return errno == ENOENT;  // gone meanwhile: the name is free again
  const bool unlocked = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
  const bool removed = unlocked && ::unlink(path.c_str()) == 0;
  ::close(descriptor);
  return removed;
}

}  // namespace

DumpOutputFile::DumpOutputFile(std::string target_path) {
  // A path is a C string: one holding a NUL byte would name another file.
  if (target_path.find('\0') != std::string::npos) fail_create(EINVAL);
  // A link is kept: the file it names is the one replaced.
  target_path_ = resolve_links(std::move(target_path));
  struct stat target;
  const bool replacing = ::stat(target_path_.c_str(), &target) == 0;
  if (replacing && S_ISDIR(target.st_mode)) fail_create(EISDIR);
  // A new file gets the permissions the creation mask leaves, a replacement those of the file it
  // replaces (made private until then) and its owner and group where the system lets us.
  const mode_t mode = replacing ? 0600 : 0666;
  // A name may be taken by a save still running (whose lock is held), which is skipped, or by a
  // leftover, which is removed.
  constexpr unsigned kMostTries = 100;
  unsigned attempt = 0;
  for (unsigned tries = 0;; ++tries) {
    temporary_path_ = temporary_path_beside(target_path_, attempt);
    descriptor_ =
        ::open(temporary_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (descriptor_ >= 0) break;
    if (errno != EEXIST || tries == kMostTries) {
      const int error_number = errno;
      temporary_path_.clear();
      fail_create(error_number);
    }
    if (!removed_leftover(temporary_path_)) ++attempt;
  }
  // Held until the file is closed: it marks the file as in use.
  ::flock(descriptor_, LOCK_EX | LOCK_NB);
  if (replacing) {
    if (::fchown(descriptor_, target.st_uid, target.st_gid) != 0) {
      static_cast<void>(::fchown(descriptor_, static_cast<uid_t>(-1), target.st_gid));
    }
    if (::fchmod(descriptor_, target.st_mode & 07777) != 0) {
      const int error_number = errno;
      ::close(std::exchange(descriptor_, -1));
      ::unlink(temporary_path_.c_str());
      fail_create(error_number);
    }
  }
}

DumpOutputFile::~DumpOutputFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
  if (!temporary_path_.empty()) ::unlink(temporary_path_.c_str());
}

void DumpOutputFile::fail_write(int error_number) {
  throw Error::internal_error("Failed to serialize graph dump: " + os_error_text(error_number));
}

void DumpOutputFile::flush() {
  std::size_t done = 0;
  while (done < used_) {
    const ssize_t written = ::write(descriptor_, buffer_ + done, used_ - done);
    if (written < 0) {
      if (errno != EINTR) fail_write(errno);
      check_interrupt();  // a signal came: its handler may ask to stop
      continue;
    }
    if (written == 0) fail_write(EIO);
    done += static_cast<std::size_t>(written);
  }
  used_ = 0;
}

void DumpOutputFile::write_slow(std::string_view bytes) {
  while (!bytes.empty()) {
    if (used_ == kBufferSize) flush();
    const std::size_t part = std::min(bytes.size(), kBufferSize - used_);
    bytes.copy(buffer_ + used_, part);
    used_ += part;
    bytes.remove_prefix(part);
  }
}

void DumpOutputFile::commit() {
  flush();
  if (::fsync(descriptor_) != 0) fail_write(errno);
  const int descriptor = descriptor_;
  descriptor_ = -1;
  if (::close(descriptor) != 0) fail_write(errno);
  if (std::rename(temporary_path_.c_str(), target_path_.c_str()) != 0) fail_create(errno);
  temporary_path_.clear();
}

// ---- floats -------------------------------------------------------------------------------------

void append_float_text(std::string& out, double value) {
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  const FloatDigits shortest = shortest_float_digits(value);
  if (shortest.exponent >= -5 && shortest.exponent < 16) {
    const std::size_t start = out.size();
    append_positional_float(out, value);
    if (out.find('.', start) == std::string::npos) out += ".0";
    return;
  }
  if (shortest.negative) out += '-';
  const std::string& digits = shortest.digits;
  out += digits.front();
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1, std::string::npos);
  }
  out += shortest.exponent < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(shortest.exponent));
}

// ---- JSON layout --------------------------------------------------------------------------------

void JsonWriter::new_line() {
  out_.put('\n');
  for (int i = 0; i < depth_; ++i) out_.write("  ");
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  if (has_items_[depth_]) out_.put(',');
  has_items_[depth_] = true;
  new_line();
}

void JsonWriter::key(std::string_view name) {
  if (has_items_[depth_]) out_.put(',');
  has_items_[depth_] = true;
  new_line();
  write_quoted(name);
  out_.write(": ");
  after_key_ = true;
}

void JsonWriter::open(char bracket) {
  before_value();
  if (depth_ + 1 >= kMaxDepth) throw std::logic_error("JSON nesting beyond the writer's depth");
  out_.put(bracket);
  ++depth_;
  has_items_[depth_] = false;
}

void JsonWriter::close(char bracket) {
  const bool had_items = has_items_[depth_];
  --depth_;
  if (had_items) new_line();
  out_.put(bracket);
}

void JsonWriter::string(std::string_view text) {
  before_value();
  write_quoted(text);
}

void JsonWriter::write_quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_.put('"');
  std::size_t run = 0;  // start of the bytes not yet written
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out_.write(text.substr(run, i - run));
    run = i + 1;
    switch (byte) {
      case '"': out_.write("\\\""); break;
      case '\\': out_.write("\\\\"); break;
      case '\b': out_.write("\\b"); break;
      case '\t': out_.write("\\t"); break;
      case '\n': out_.write("\\n"); break;
      case '\f': out_.write("\\f"); break;
      case '\r': out_.write("\\r"); break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 15]};
        out_.write(std::string_view(escape, sizeof escape));
      }
    }
  }
  out_.write(text.substr(run));
  out_.put('"');
}

void JsonWriter::integer(std::int64_t value) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  raw_value(std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  raw_value(std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
}

void JsonWriter::floating(double value) {
  scratch_.clear();
  append_float_text(scratch_, value);
  raw_value(scratch_);
}

}  // namespace kestrin::dump
