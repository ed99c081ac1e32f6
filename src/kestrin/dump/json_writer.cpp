// The output file: a regular target replaced through a temporary file of its own beside it (links
// followed, permissions and extended attributes kept, leftovers of dead saves removed), any other
// writable target written in place; the shortest round-trip text of floats, and the JSON layout.
#include "kestrin/dump/json_writer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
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

int open_waiting(const char* path, int flags, mode_t mode) {
  for (;;) {
    const int descriptor = ::open(path, flags, mode);
    if (descriptor >= 0 || errno != EINTR) return descriptor;
    check_interrupt();
  }
}

namespace {

constexpr std::string_view kCreatePrefix = "Failed to create file: ";

[[noreturn]] void fail_create(int error_number) {
  throw Error::internal_error(std::string(kCreatePrefix) + os_error_text(error_number));
}

// Closes the descriptor it holds when it goes.
class ClosedAtEnd {
 public:
  explicit ClosedAtEnd(int descriptor) : descriptor_(descriptor) {}
  ~ClosedAtEnd() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  ClosedAtEnd(const ClosedAtEnd&) = delete;
  ClosedAtEnd& operator=(const ClosedAtEnd&) = delete;

  int get() const { return descriptor_; }
  int release() { return std::exchange(descriptor_, -1); }

 private:
  int descriptor_;
};

// The folder part of `path`, with its trailing slash ("" for a bare name).
std::string_view folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// `folder` as a path that can be opened ("." for the working folder).
std::string openable_folder(std::string_view folder) {
  return folder.empty() ? std::string(".") : std::string(folder);
}

// The text of the symbolic link `path`, however long: the size lstat reports need not be the
// text's (the process file system reports 64 for every link).
std::string link_text(const std::string& path) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t size = ::readlink(path.c_str(), text.data(), text.size());
    if (size < 0) fail_create(errno);
    if (static_cast<std::size_t>(size) < text.size()) {
      text.resize(static_cast<std::size_t>(size));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

// Where the chain of symbolic links that starts at a path ends.
struct LinkEnd {
  std::string path;
  // The chain ends at a link of the process file system, such as /proc/<pid>/fd/N behind
  // /dev/stdout and /dev/fd/N. Its text is no path to follow ("pipe:[N]", the name of a deleted
  // file, a name in another mount namespace): only the system reaches what it leads to.
  bool system_link = false;
};

// Follows the links that `path` starts: the end is the first path that is no link (or does not
// exist), or a link of the process file system. A chain that does not end fails with ELOOP.
LinkEnd follow_links(std::string path) {
  constexpr int kMostLinks = 40;  // the system's own bound on links in a path
  for (int link = 0; link <= kMostLinks; ++link) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      return {std::move(path), false};
    }
    const std::string_view folder = folder_of(path);
    struct statfs file_system;
    if (::statfs(openable_folder(folder).c_str(), &file_system) == 0 &&
        file_system.f_type == PROC_SUPER_MAGIC) {
      return {std::move(path), true};
    }
    const std::string target = link_text(path);
    path = target.starts_with('/') ? target : std::string(folder) + target;
  }
  fail_create(ELOOP);
}

bool same_file(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The descriptor of this process that the link `path` of the process file system is (its name is
// the number, its folder this process's descriptor folder), else -1.
int own_descriptor_number(const std::string& path) {
  const std::string_view folder = folder_of(path);
  const std::string_view name = std::string_view(path).substr(folder.size());
  int number = -1;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
  struct stat named_folder;
  if (error != std::errc() || end != name.data() + name.size() || number < 0 ||
      ::stat(openable_folder(folder).c_str(), &named_folder) != 0) {
    return -1;
  }
  for (const char* own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
    struct stat own_folder;
    if (::stat(own, &own_folder) == 0 && same_file(own_folder, named_folder)) return number;
  }
  return -1;
}

// Refuses a target of a kind that is neither replaced nor written in place.
void refuse_unwritable_kind(mode_t mode) {
  std::string_view kind;
  switch (mode & S_IFMT) {
    case S_IFREG:
    case S_IFIFO:
    case S_IFCHR: return;
    case S_IFDIR: fail_create(EISDIR);
    case S_IFSOCK: kind = "a socket"; break;
    case S_IFBLK: kind = "a block device"; break;
    default: kind = "a file of an unknown kind";
  }
  std::string message(kCreatePrefix);
  message += "the target is ";
  message += kind;
  message += ", not a regular file";
  throw Error::internal_error(message);
}

// Opens for writing what the link `path` of the process file system leads to. A descriptor of this
// process is duplicated, so the text goes where the process's own writes to it go: at its
// position, in its mode. Anything else (another process's descriptor) the system opens through the
// link, appending, so that nothing already written there is lost.
int open_through_system_link(const std::string& path) {
  if (const int own = own_descriptor_number(path); own >= 0) {
    ClosedAtEnd copy(::fcntl(own, F_DUPFD_CLOEXEC, 0));
    if (copy.get() < 0) fail_create(errno);
    const int status_flags = ::fcntl(copy.get(), F_GETFL);
    if (status_flags < 0) fail_create(errno);
    if ((status_flags & O_ACCMODE) == O_RDONLY) fail_create(EBADF);
    return copy.release();
  }
  struct stat named;
  if (::stat(path.c_str(), &named) != 0) fail_create(errno);
  refuse_unwritable_kind(named.st_mode);
  const int descriptor = open_waiting(path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) fail_create(errno);
  return descriptor;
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

// Removes the leftovers of dead saves in the folder open as `folder` whose names begin with
// `stem`, so that killed saves of a target do not pile up beside it.
void remove_leftovers(int folder, std::string_view stem) {
  const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return;
  DIR* const entries = ::fdopendir(listing);
  if (entries == nullptr) {
    ::close(listing);
    return;
  }
  while (const dirent* entry = ::readdir(entries)) {
    if (is_temporary_name(entry->d_name, stem)) remove_if_left_over(folder, entry->d_name);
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

// The bytes a call of the extended attribute family fills (`get(buffer, size)`, a length or -1
// with errno): asked for the length first, and again when the bytes grew meanwhile. Whether it
// succeeded.
template <typename Get>
bool read_attribute_bytes(std::string& bytes, const Get& get) {
  for (;;) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return false;
    bytes.resize(static_cast<std::size_t>(size));
    const ssize_t read = get(bytes.data(), bytes.size());
    if (read >= 0) {
      bytes.resize(static_cast<std::size_t>(read));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

[[noreturn]] void fail_attribute(const char* name, int error_number) {
  throw Error::internal_error(std::string(kCreatePrefix) + "cannot keep the attribute " + name +
                              ": " + os_error_text(error_number));
}

// The value of the attribute `name` of the file open as `descriptor`; none when the file does not
// have it or its file system has no such attributes.
std::optional<std::string> attribute_value(int descriptor, const char* name) {
  std::string value;
  if (read_attribute_bytes(value, [&](char* buffer, std::size_t size) {
        return ::fgetxattr(descriptor, name, buffer, size);
      })) {
    return value;
  }
  if (errno == ENODATA || errno == ENOTSUP) return std::nullopt;
  fail_attribute(name, errno);
}

constexpr const char* kAccessAcl = "system.posix_acl_access";

// Gives the file open as `to` the extended attributes of the file open as `from` (its access ACL
// among them), on a file system that has them. An attribute that cannot be given fails, so that a
// replacement never silently loses what the file it replaces had. An attribute the system gave
// the new file the same already (a security label) is left as it is; an access ACL the new file
// took from its folder's default ACL, where `from` has none, is removed: it could grant what
// `from` did not.
void copy_attributes(int from, int to) {
  std::string names;
  if (!read_attribute_bytes(names, [&](char* buffer, std::size_t size) {
        return ::flistxattr(from, buffer, size);
      })) {
    if (errno == ENOTSUP) return;
    fail_create(errno);
  }
  bool has_access_acl = false;
  for (std::size_t start = 0; start < names.size();) {
    const char* const name = names.c_str() + start;
    start += std::strlen(name) + 1;
    has_access_acl = has_access_acl || std::strcmp(name, kAccessAcl) == 0;
    const std::optional<std::string> value = attribute_value(from, name);
    if (!value || attribute_value(to, name) == value) continue;
    if (::fsetxattr(to, name, value->data(), value->size(), 0) != 0 && errno != ENOTSUP) {
      fail_attribute(name, errno);
    }
  }
  if (!has_access_acl && ::fremovexattr(to, kAccessAcl) != 0 && errno != ENODATA &&
      errno != ENOTSUP) {
    fail_create(errno);
  }
}

}  // namespace

DumpOutputFile::DumpOutputFile(std::string target_path) {
  try {
    open_target(std::move(target_path));
  } catch (...) {
    discard();
    throw;
  }
}

void DumpOutputFile::open_target(std::string target_path) {
  // A path is a C string: one holding a NUL byte would name another file.
  if (target_path.find('\0') != std::string::npos) fail_create(EINVAL);
  // A link is kept: the file it names is the one written.
  LinkEnd end = follow_links(std::move(target_path));
  if (end.system_link) {
    descriptor_ = open_through_system_link(end.path);
    in_place_ = true;
    return;
  }
  target_path_ = std::move(end.path);
  struct stat named;
  if (::stat(target_path_.c_str(), &named) != 0) {
    // A new file gets the permissions the creation mask leaves.
    create_temporary_file(0666);
    return;
  }
  refuse_unwritable_kind(named.st_mode);
  // Opening the target for writing, without truncating it, asks what truncating it would ask (the
  // permission, an immutable or append-only flag, a running program's text). A FIFO waits here
  // for its reader.
  ClosedAtEnd target(
      open_waiting(target_path_.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (target.get() < 0) fail_create(errno);
  struct stat opened;
  if (::fstat(target.get(), &opened) != 0) fail_create(errno);
  if (!S_ISREG(opened.st_mode)) {
    refuse_unwritable_kind(opened.st_mode);
    descriptor_ = target.release();
    in_place_ = true;
    return;
  }
  // A replacement gets, once it is private to this save, the extended attributes, permissions, and
  // owner and group where the system lets us, of the file it replaces: the attributes before the
  // permissions, while the new file's owner may still read and write them all.
  create_temporary_file(0600);
  if (::fchown(descriptor_, opened.st_uid, opened.st_gid) != 0) {
    static_cast<void>(::fchown(descriptor_, static_cast<uid_t>(-1), opened.st_gid));
  }
  copy_attributes(target.get(), descriptor_);
  if (::fchmod(descriptor_, opened.st_mode & 07777) != 0) fail_create(errno);
}

void DumpOutputFile::create_temporary_file(mode_t mode) {
  // Each save writes a file of its own under a new random name, locked until the file has its
  // final name or is removed.
  const std::string_view folder = folder_of(target_path_);
  const std::string stem = temporary_stem(std::string_view(target_path_).substr(folder.size()));
  // A folder this process may not read is neither cleaned nor synced; creating the new file
  // reports what else is wrong with it.
  folder_descriptor_ = ::open(openable_folder(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_descriptor_ >= 0) remove_leftovers(folder_descriptor_, stem);
  constexpr unsigned kMostTries = 100;
  for (unsigned tries = 0;; ++tries) {
    std::uint64_t random;
    if (::getentropy(&random, sizeof random) != 0) fail_create(errno);
    std::string path(folder);
    path += stem;
    append_hex(path, random);
    path += kTemporarySuffix;
    descriptor_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (descriptor_ >= 0) {
      temporary_path_ = std::move(path);
      if (locked_under_its_name(descriptor_, temporary_path_)) return;
      // Taken for a leftover by another save, which removes it: a new name is drawn.
      temporary_path_.clear();
      ::close(std::exchange(descriptor_, -1));
    } else if (errno != EEXIST) {
      fail_create(errno);
    }
    if (tries == kMostTries) fail_create(EEXIST);
  }
}

DumpOutputFile::~DumpOutputFile() { discard(); }

void DumpOutputFile::discard() noexcept {
  // Removed before its lock goes with the descriptor.
  if (!temporary_path_.empty()) ::unlink(temporary_path_.c_str());
  if (descriptor_ >= 0) ::close(descriptor_);
  if (folder_descriptor_ >= 0) ::close(folder_descriptor_);
}

void DumpOutputFile::fail_write(int error_number) {
  throw Error::internal_error("Failed to serialize graph dump: " + os_error_text(error_number));
}

void DumpOutputFile::flush() {
  std::size_t done = 0;
  while (done < used_) {
    const ssize_t written = ::write(descriptor_, buffer_ + done, used_ - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
    } else if (written == 0) {
      fail_write(EIO);
    } else if (errno == EAGAIN) {
      // A target written in place may be in non-blocking mode: wait until it takes more.
      pollfd writable{descriptor_, POLLOUT, 0};
      if (::poll(&writable, 1, -1) < 0 && errno != EINTR) fail_write(errno);
    } else if (errno != EINTR) {
      fail_write(errno);
    }
    // A signal ends a wait by cutting a write short as well as by failing it: after every write and
    // every wait its handler may ask to stop.
    check_interrupt();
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
  if (in_place_) {
    // The file stays what it is; syncing it is its owner's business (a FIFO or a terminal has
    // nothing to sync).
    if (::close(std::exchange(descriptor_, -1)) != 0 && errno != EINTR) fail_write(errno);
    return;
  }
  // The sync reports every failure of the writes, so the file is whole once it passes.
  if (::fsync(descriptor_) != 0) fail_write(errno);
  if (std::rename(temporary_path_.c_str(), target_path_.c_str()) != 0) fail_create(errno);
  temporary_path_.clear();
  // Closed only now: until the file has its final name, its lock tells other saves it is in use.
  ::close(std::exchange(descriptor_, -1));
  // The new name outlasts a crash once the folder is synced (a file system that cannot sync a
  // folder says EINVAL).
  if (folder_descriptor_ >= 0 && ::fsync(folder_descriptor_) != 0 && errno != EINVAL) {
    fail_write(errno);
  }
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
