// The output file that replaces its target (a temporary file of its own beside it, links followed,
// permissions kept, leftovers of dead saves removed), the shortest round-trip text of floats, and
// the JSON layout.
#include "kestrin/dump/json_writer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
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

// FNV-1a of `text`: the same on every run, so the temporary files of saves of one target share
// their names' start.
std::uint64_t stable_hash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

constexpr std::size_t kHexDigits = 16;

void append_hex(std::string& out, std::uint64_t value) {
  char digits[kHexDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
  out.append(digits, kHexDigits);
}

// ".kestrin-save-<hash of the name>-": the start of the names of the temporary files of saves of
// the target named `target_name`, short whatever that name.
std::string temporary_stem(std::string_view target_name) {
  std::string stem(kTemporaryPrefix);
  append_hex(stem, stable_hash(target_name));
  stem += '-';
  return stem;
}

// Whether `name` is that of a temporary file of a save: `stem`, random hex digits, the suffix.
bool is_temporary_name(std::string_view name, std::string_view stem) {
  if (name.size() != stem.size() + kHexDigits + kTemporarySuffix.size() ||
      !name.starts_with(stem) || !name.ends_with(kTemporarySuffix)) {
    return false;
  }
  const std::string_view digits = name.substr(stem.size(), kHexDigits);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool same_file(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Removes the file `name` of the folder open as `folder` when it is certainly the leftover of a
// save that ended without finishing: a regular file whose lock nobody holds. Nothing else is
// opened (a FIFO or a device could block or act on being opened) and nothing waits. Only the save
// that created a temporary name ever creates a file under it, so a name that led to a dead save's
// file leads to nothing else afterwards.
void remove_if_left_over(int folder, const char* name) {
  struct stat named;
  if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return;
  const int descriptor =
      ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return;
  struct stat opened;
  if (::fstat(descriptor, &opened) == 0 && same_file(opened, named) &&
      ::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
    ::unlinkat(folder, name, 0);
  }
  ::close(descriptor);
}

// Removes the leftovers of dead saves in `folder` ("" for the working folder) whose names begin
// with `stem`, so that killed saves of a target do not pile up beside it. A folder that cannot be
// read is left as it is: creating the new file reports what is wrong with it.
void remove_leftovers(std::string_view folder, std::string_view stem) {
  const std::string folder_path = folder.empty() ? std::string(".") : std::string(folder);
  const int descriptor = ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  DIR* const entries = ::fdopendir(descriptor);
  if (entries == nullptr) {
    ::close(descriptor);
    return;
  }
  while (const dirent* entry = ::readdir(entries)) {
    if (is_temporary_name(entry->d_name, stem)) remove_if_left_over(descriptor, entry->d_name);
  }
  ::closedir(entries);
}

// Whether this process holds the lock of the file open as `descriptor` and `path` still names it.
// Another save's leftover removal may take a new file for a dead save's in the moment before its
// lock is taken; that save then holds the lock, or has removed the name. A file system without
// locks leaves every file unlocked, which no removal then takes for a leftover.
bool locked_under_its_name(int descriptor, const std::string& path) {
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
  struct stat opened;
  struct stat named;
  return ::fstat(descriptor, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         same_file(opened, named);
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
  // Each save writes a file of its own under a new random name, locked until the file has its
  // final name or is removed.
  const std::string_view folder = folder_of(target_path_);
  const std::string stem = temporary_stem(std::string_view(target_path_).substr(folder.size()));
  remove_leftovers(folder, stem);
  constexpr unsigned kMostTries = 100;
  for (unsigned tries = 0;; ++tries) {
    std::uint64_t random;
    if (::getentropy(&random, sizeof random) != 0) fail_create(errno);
    temporary_path_.assign(folder);
    temporary_path_ += stem;
    append_hex(temporary_path_, random);
    temporary_path_ += kTemporarySuffix;
    descriptor_ =
        ::open(temporary_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (descriptor_ >= 0) {
      if (locked_under_its_name(descriptor_, temporary_path_)) break;
      // Taken for a leftover by another save, which removes it: a new name is drawn.
      ::close(std::exchange(descriptor_, -1));
    } else if (errno != EEXIST) {
      fail_create(errno);
    }
    if (tries == kMostTries) fail_create(EEXIST);
  }
  if (replacing) {
    if (::fchown(descriptor_, target.st_uid, target.st_gid) != 0) {
      static_cast<void>(::fchown(descriptor_, static_cast<uid_t>(-1), target.st_gid));
    }
    if (::fchmod(descriptor_, target.st_mode & 07777) != 0) {
      const int error_number = errno;
      ::unlink(temporary_path_.c_str());
      ::close(std::exchange(descriptor_, -1));
      fail_create(error_number);
    }
  }
}

DumpOutputFile::~DumpOutputFile() {
  // Removed before its lock goes with the descriptor.
  if (!temporary_path_.empty()) ::unlink(temporary_path_.c_str());
  if (descriptor_ >= 0) ::close(descriptor_);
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
  // The sync reports every failure of the writes, so the file is whole once it passes.
  if (::fsync(descriptor_) != 0) fail_write(errno);
  if (std::rename(temporary_path_.c_str(), target_path_.c_str()) != 0) fail_create(errno);
  temporary_path_.clear();
  // Closed only now: until the file has its final name, its lock tells other saves it is in use.
  ::close(std::exchange(descriptor_, -1));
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
