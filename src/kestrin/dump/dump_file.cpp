// The dump's file: a regular target replaced through a temporary file of its own beside it (links
// followed, permissions and extended attributes kept, leftovers of dead saves removed), a file
// bound on its own entry copied into under kestrin's lock with its first byte marked until the copy
// is whole, any other writable target written in place; and the file a load reads, opened and
// locked.
#include "kestrin/dump/dump_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kestrin/common/error.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/dump/dump_lock.hpp"
#include "kestrin/dump/os_error.hpp"

namespace kestrin::dump {

namespace {

// Opens `path` as open(2) does; a signal that cuts a wait short (opening a FIFO waits for the other
// end) asks the interrupt hook, and the open goes on unless it says stop (throws Interrupted). -1
// with errno on failure.
int open_waiting(const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    const int descriptor = ::open(path, flags, mode);
    if (descriptor >= 0 || errno != EINTR) return descriptor;
    check_interrupt();
  }
}

// Whether the file open as `descriptor` is a bound file: a regular file that is a mount point of
// its own (a single file bound into a container), which a save cannot rename over and so copies
// into under the file's lock.
bool is_bound_file(int descriptor) {
  struct statx status;
  return ::statx(descriptor, "", AT_EMPTY_PATH, STATX_TYPE, &status) == 0 &&
         S_ISREG(status.stx_mode) &&
         (status.stx_attributes_mask & status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

[[noreturn]] void fail_create(int error_number) {
  throw Error::internal_error(std::string(kCreatePrefix) + os_error_text(error_number));
}

// Closes the descriptor it holds when it goes.
class ClosedAtEnd {
 public:
  explicit ClosedAtEnd(int descriptor) : descriptor_(descriptor) {}
  ~ClosedAtEnd() { reset(-1); }
  ClosedAtEnd(ClosedAtEnd&& other) noexcept : descriptor_(other.release()) {}
  ClosedAtEnd& operator=(ClosedAtEnd&& other) noexcept {
    reset(other.release());
    return *this;
  }

  int get() const { return descriptor_; }
  int release() { return std::exchange(descriptor_, -1); }
  // Closes the descriptor held and holds `descriptor` instead.
  void reset(int descriptor) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = descriptor;
  }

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

// The text of the symbolic link open, for its path only and not followed, as `link`, however
// long: the size lstat reports need not be the text's (the process file system reports 64 for
// every link).
std::string link_text(int link) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t size = ::readlinkat(link, "", text.data(), text.size());
    if (size < 0) fail_create(errno);
    if (static_cast<std::size_t>(size) < text.size()) {
      text.resize(static_cast<std::size_t>(size));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

bool same_file(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Whether the file open as `descriptor` is `file`.
bool is_open_file(int descriptor, const struct stat& file) {
  struct stat opened;
  if (::fstat(descriptor, &opened) != 0) fail_create(errno);
  return same_file(opened, file);
}

// The text of the small file `path` of the system's own file system, or none where it cannot be
// read.
std::optional<std::string> system_file_text(const char* path) {
  const ClosedAtEnd file(::open(path, O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t size = ::read(file.get(), chunk, sizeof chunk);
    if (size == 0) return text;
    if (size > 0) {
      text.append(chunk, static_cast<std::size_t>(size));
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

// A range of user ids that this process's user namespace maps: `count` ids from `inside` within it
// are those from `outside` in its parent's.
struct MappedIds {
  std::uint64_t inside = 0;
  std::uint64_t outside = 0;
  std::uint64_t count = 0;
};

// The ranges of user ids that this process's user namespace maps, or none where the map cannot be
// read.
std::optional<std::vector<MappedIds>> user_id_map() {
  const std::optional<std::string> map = system_file_text("/proc/self/uid_map");
  if (!map) return std::nullopt;
  // Each line holds three numbers: the first id inside the namespace, the first outside, and how
  // many follow.
  const char* at = map->data();
  const char* const end = at + map->size();
  const auto next_number = [&](std::uint64_t& number) {
    while (at != end && (*at == ' ' || *at == '\t' || *at == '\n')) ++at;
    const auto [stop, error] = std::from_chars(at, end, number);
    at = stop;
    return error == std::errc();
  };
  std::vector<MappedIds> ranges;
  MappedIds range;
  while (next_number(range.inside) && next_number(range.outside) && next_number(range.count)) {
    ranges.push_back(range);
  }
  return ranges;
}

// Whether the map `ranges` maps every id there is, 0 to 2^32 - 2 ((uid_t)-1 stands for none), as
// the first user namespace's does.
bool maps_every_id(const std::vector<MappedIds>& ranges) {
  constexpr std::uint64_t kEveryId = 0xFFFF'FFFF;
  std::uint64_t mapped_ids = 0;
  for (const MappedIds& range : ranges) mapped_ids += range.count;
  return mapped_ids >= kEveryId;
}

// Whether `owner`, the owner of a file as this process sees it, is a user that this process's
// user namespace maps. The system shows every owner the namespace cannot map as one id, the
// overflow id (/proc/sys/kernel/overflowuid, 65534 where that cannot be read), which then stands
// for no user at all: two files showing it need not have one owner, and a saver whose own id shows
// as it owns nothing. So an owner shown as the overflow id is unknown whatever the map says (the
// usual map "0 100000 65536" covers it), unless the namespace maps every id, as the first
// namespace does: there the overflow id is a user like any other. Where the map cannot be read,
// every other id is taken for mapped.
bool is_mapped_owner(uid_t owner) {
  uid_t overflow = 65534;
  if (const std::optional<std::string> text = system_file_text("/proc/sys/kernel/overflowuid")) {
    std::from_chars(text->data(), text->data() + text->size(), overflow);
  }
  const std::optional<std::vector<MappedIds>> map = user_id_map();
  if (!map) return owner != overflow;
  const bool mapped = std::any_of(map->begin(), map->end(), [&](const MappedIds& range) {
    return owner >= range.inside && owner - range.inside < range.count;
  });
  return mapped && (owner != overflow || maps_every_id(*map));
}

// Whether `file`, an entry of the folder `folder`, is the saver's or the folder owner's: those
// whose entries a sticky folder protects from other users. An owner the saver's user namespace
// cannot map is neither.
bool owned_by_saver_or_folder_owner(const struct stat& file, const struct stat& folder) {
  return (file.st_uid == ::geteuid() || file.st_uid == folder.st_uid) &&
         is_mapped_owner(file.st_uid);
}

// What the folder open as `folder` is.
struct stat folder_status(int folder) {
  struct stat status;
  if (::fstat(folder, &status) != 0) fail_create(errno);
  return status;
}

// Whether a link met while the target is looked up, in the folder open as `folder`, may be
// followed. The system's own look at the path may not have met it: it may have been made, or
// exchanged for what the system found, since. Outside world-writable sticky folders only those
// who may change the folder can have put it there; inside them, only the saver's own links and
// the folder owner's are followed, as the system does where it protects such folders, and
// whatever the system's settings, so that no other user's link decides which file is written or
// where one is made.
bool may_follow_link(int folder, const struct stat& link) {
  const struct stat shared = folder_status(folder);
  constexpr mode_t kShared = S_ISVTX | S_IWOTH;
  return (shared.st_mode & kShared) != kShared || owned_by_saver_or_folder_owner(link, shared);
}

// The level of the system's protection of sticky folders that the file `setting` of /proc/sys/fs
// holds (0 off, 1 world-writable folders, 2 group-writable ones too); where it cannot be read, the
// strictest, 2, since the system may be applying it.
int protection_level(const char* setting) {
  constexpr int kStrictest = 2;
  const std::optional<std::string> text = system_file_text(setting);
  int level = kStrictest;
  if (!text ||
      std::from_chars(text->data(), text->data() + text->size(), level).ec != std::errc()) {
    return kStrictest;
  }
  return level;
}

// Refuses an existing target, found in the folder open as `folder`, that the system's creating
// open of the path would refuse in a sticky folder. The system asks this only of an open that may
// create, and the open that checks the target creates nothing, so it is asked here, as the system
// asks it: a file that neither the saver nor the folder's owner owns is refused in a
// world-writable sticky folder, where the system protects files of its kind (a regular file and a
// FIFO by a setting each, a character device always), and a regular file or FIFO in a
// group-writable one where that setting is 2.
void refuse_planted_in_sticky_folder(int folder, const struct stat& file) {
  const struct stat shared = folder_status(folder);
  if ((shared.st_mode & S_ISVTX) == 0 || owned_by_saver_or_folder_owner(file, shared)) return;
  const char* const setting = S_ISREG(file.st_mode)    ? "/proc/sys/fs/protected_regular"
                              : S_ISFIFO(file.st_mode) ? "/proc/sys/fs/protected_fifos"
                                                       : nullptr;
  const int level = setting == nullptr ? 1 : protection_level(setting);
  if ((level >= 1 && (shared.st_mode & S_IWOTH) != 0) ||
      (level >= 2 && setting != nullptr && (shared.st_mode & S_IWGRP) != 0)) {
    fail_create(EACCES);
  }
}

// Opens the file open for its path only as `resolved`, with `flags`, through its entry in this
// process's descriptor folder: the very file the system resolved, whatever its path names by now.
// No name is looked up, so nothing is followed or made, and what the open asks is asked of that
// file alone: the permission, an immutable or append-only flag, a running program's text, a
// read-only mount. A FIFO waits here for its reader. -1 with errno on failure.
int try_open_resolved(int resolved, int flags) {
  char entry[32];
  std::snprintf(entry, sizeof entry, "/proc/self/fd/%d", resolved);
  return open_waiting(entry, flags | O_NOCTTY | O_CLOEXEC);
}

// Opens the file as try_open_resolved does; fails as the system's open of the path would.
int open_resolved(int resolved, int flags) {
  const int descriptor = try_open_resolved(resolved, flags);
  if (descriptor >= 0) return descriptor;
  // The descriptor is open: only the folder itself can be missing.
  if (errno == ENOENT) {
    throw Error::internal_error(std::string(kCreatePrefix) +
                                "the target is opened through /proc/self/fd, which is not there");
  }
  fail_create(errno);
}

// Where a path's resolution ends: the entry `name` of the folder open, for its path only, as
// `folder`, and the entry itself, open for its path only and not followed (-1 when nothing is
// there) and what it is.
struct PathEnd {
  ClosedAtEnd folder;
  std::string name;
  ClosedAtEnd entry{-1};
  struct stat status{};
  // The entry is a link of the process file system, such as /proc/<pid>/fd/N behind /dev/stdout
  // and /dev/fd/N. Its text is no path to follow ("pipe:[N]", the name of a deleted file, a name
  // in another mount namespace): only the system reaches what it leads to.
  bool system_link = false;
};

// Follows the links that the last part of `path` starts, each from the folder it is in (the system
// resolves the folders on the way) and each looked at once, through a descriptor of its own: the
// end is the first entry that is no link (or does not exist), or a link of the process file
// system. Each folder is opened from the one before by a part of `path` or of a link's text, so
// no path longer than those is ever formed. For a target the system has just found (`found`), a
// step that fails means that the path changed since: none, to look again. For a new target a
// failing step fails as the system's creating open would. A link that `may_follow_link` refuses
// fails with EACCES, whatever the target. A chain that does not end fails with ELOOP.
std::optional<PathEnd> find_end(const std::string& path, bool found) {
  constexpr int kMostLinks = 40;  // the system's own bound on links in a path
  const auto step_failed = [found]() -> std::optional<PathEnd> {
    if (found) return std::nullopt;
    fail_create(errno);
  };
  ClosedAtEnd folder(-1);
  std::string rest = path;
  for (int link = 0; link <= kMostLinks; ++link) {
    // What open(2) says, when it would create, of a path that names nothing or only a folder.
    if (rest.empty()) fail_create(ENOENT);
    const std::string_view folder_part = folder_of(rest);
    folder.reset(::openat(folder.get() >= 0 ? folder.get() : AT_FDCWD,
                          openable_folder(folder_part).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return step_failed();
    std::string name = rest.substr(folder_part.size());
    if (name.empty() || name == "." || name == "..") fail_create(EISDIR);
    PathEnd end{std::move(folder), std::move(name)};
    end.entry.reset(::openat(end.folder.get(), end.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (end.entry.get() < 0) return errno == ENOENT ? std::optional(std::move(end)) : step_failed();
    if (::fstat(end.entry.get(), &end.status) != 0) fail_create(errno);
    if (!S_ISLNK(end.status.st_mode)) return end;
    struct statfs file_system;
    if (::fstatfs(end.folder.get(), &file_system) == 0 && file_system.f_type == PROC_SUPER_MAGIC) {
      end.system_link = true;
      return end;
    }
    if (!may_follow_link(end.folder.get(), end.status)) fail_create(EACCES);
    rest = link_text(end.entry.get());
    folder = std::move(end.folder);
  }
  fail_create(ELOOP);
}

// The descriptor of this process that the link `name` of the process file system, in the folder
// open as `folder`, is (its name is the number, its folder this process's descriptor folder), else
// -1.
int own_descriptor_number(int folder, std::string_view name) {
  int number = -1;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
  struct stat named_folder;
  if (error != std::errc() || end != name.data() + name.size() || number < 0 ||
      ::fstat(folder, &named_folder) != 0) {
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

// Opens for writing what `end`, a link of the process file system, leads to: the file `approved`,
// which the system resolved as `resolved` and which is judged by its kind as a path's file is. A
// descriptor of this process is duplicated, so the text goes where the process's own writes to it
// go: at its position, in its mode; -1 when that descriptor is another file by now, to look again.
// Anything else (another process's descriptor) is opened, appending, so that nothing already
// written there is lost.
int open_through_system_link(int resolved, const PathEnd& end, const struct stat& approved) {
  refuse_unwritable_kind(approved.st_mode);
  const int own = own_descriptor_number(end.folder.get(), end.name);
  if (own < 0) return open_resolved(resolved, O_WRONLY | O_APPEND);
  ClosedAtEnd copy(::fcntl(own, F_DUPFD_CLOEXEC, 0));
  if (copy.get() < 0) fail_create(errno);
  if (!is_open_file(copy.get(), approved)) return -1;
  const int status_flags = ::fcntl(copy.get(), F_GETFL);
  if (status_flags < 0) fail_create(errno);
  if ((status_flags & O_ACCMODE) == O_RDONLY) fail_create(EBADF);
  return copy.release();
}

// The places a file with no name is tried in, in turn: the target's folder, $TMPDIR, /tmp.
constexpr int kUnnamedPlaces = 3;

// Opens a new file that has no name, for reading and writing, in the first place from `place` on
// that can hold one, and sets `place` to the one after it: nothing else can reach the file, and it
// goes with its last descriptor however the process ends. Place 0 is the folder open as `folder`.
// -1 where none can (it is read-only, the saver may not write it, its file system has no unnamed
// files).
int open_unnamed_file(int folder, int& place) {
  constexpr int kFlags = O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC;
  for (; place < kUnnamedPlaces; ++place) {
    int descriptor = -1;
    if (place == 0) {
      descriptor = ::openat(folder, ".", kFlags, 0600);
    } else if (const char* const path = place == 1 ? std::getenv("TMPDIR") : "/tmp";
               path != nullptr && *path != '\0') {
      descriptor = ::open(path, kFlags, 0600);
    }
    if (descriptor >= 0) {
      ++place;
      return descriptor;
    }
  }
  return -1;
}

// Whether a write failed for lack of room on its file system, or of the user's quota there.
bool ran_out_of_room(int error_number) { return error_number == ENOSPC || error_number == EDQUOT; }

// Writes the bytes of the file open as `from` from `offset` up to `size` at the position of the
// file open as `to`. Returns the offset it got to: `size`, or less, with errno, when a write
// fails.
off_t send_bytes(int to, int from, off_t offset, off_t size) {
  while (offset < size) {
    const ssize_t sent = ::sendfile(to, from, &offset, static_cast<std::size_t>(size - offset));
    if (sent == 0) errno = EIO;
    if (sent == 0 || (sent < 0 && errno != EINTR)) break;
  }
  return offset;
}

// Writes `byte` at the start of the file open as `file` and syncs it. False, with errno, when
// either fails.
bool write_first_byte(int file, char byte) {
  for (;;) {
    const ssize_t written = ::pwrite(file, &byte, 1, 0);
    if (written == 1) return ::fsync(file) == 0;
    if (written == 0) errno = EIO;
    if (written == 0 || errno != EINTR) return false;
  }
}

// The first byte of a target while a copy into it is under way (see copy_into_target). A mark
// placed and not kept is undone when it goes: the byte it replaced is put back and synced (an
// empty target is cut back to nothing), so that a copy that ends before it has written any of its
// text, however it ends (a wait that runs out, a failure, an interruption), leaves the target byte
// for byte as it was. Where the target is open for writing only, the byte it replaced cannot be
// read: the mark then stays, as after a copy that stopped.
class UnfinishedSaveMark {
 public:
  explicit UnfinishedSaveMark(int target) : target_(target) {}
  ~UnfinishedSaveMark() {
    if (placed_ && replaced_known_) undo();
  }
  UnfinishedSaveMark(const UnfinishedSaveMark&) = delete;
  UnfinishedSaveMark& operator=(const UnfinishedSaveMark&) = delete;

  // Reads the target's first byte, then writes the mark over it and syncs it. False, with errno,
  // when a step fails.
  bool place() {
    const ssize_t got = ::pread(target_, &replaced_, 1, 0);
    if (got < 0 && errno != EBADF) return false;
    replaced_known_ = got >= 0;
    target_was_empty_ = got == 0;
    placed_ = true;
    return write_first_byte(target_, kUnfinishedSaveMark);
  }

  // The copy has written text of its own: the mark stays until that text is whole.
  void keep() { placed_ = false; }

 private:
  void undo() noexcept {
    if (target_was_empty_) {
      if (::ftruncate(target_, 0) == 0) ::fsync(target_);
    } else {
      write_first_byte(target_, replaced_);
    }
  }

  int target_;
  bool placed_ = false;
  bool replaced_known_ = false;
  bool target_was_empty_ = false;
  char replaced_ = 0;
};

// Whether the map `ranges` maps the id `id` to root in the namespace above.
bool maps_to_root(const std::vector<MappedIds>& ranges, uid_t id) {
  return std::any_of(ranges.begin(), ranges.end(), [id](const MappedIds& range) {
    return id >= range.inside && id - range.inside < range.count &&
           range.outside + (id - range.inside) == 0;
  });
}

// Whether the file system lets this process write into the blocks it keeps back for privileged
// users (ext2 to ext4 keep 5 % by default): a process whose user is root outside its user
// namespace, or that has CAP_SYS_RESOURCE in the first namespace. Where the namespace's map of ids
// cannot be read, the namespace is taken for the first; a namespace inside another is taken for
// the first one's child, so that its map tells the ids outside.
bool may_use_reserved_blocks() {
  const uid_t saver = ::geteuid();
  const std::optional<std::vector<MappedIds>> map = user_id_map();
  const bool root_outside = map ? maps_to_root(*map, saver) : saver == 0;
  if (root_outside) return true;
  if (map && !maps_every_id(*map)) return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
  return ::syscall(SYS_capget, &header, sets) == 0 &&
         (sets[CAP_TO_INDEX(CAP_SYS_RESOURCE)].effective & CAP_TO_MASK(CAP_SYS_RESOURCE)) != 0;
}

// The bytes of blocks of `block` bytes that the file open as `file` holds within its first
// `length` bytes, which a text of that length written over it reuses: its data as SEEK_DATA and
// SEEK_HOLE find it (a block partly in the text counts whole). None where they cannot tell.
std::optional<off_t> blocks_held_within(int file, off_t length, off_t block) {
  const auto round_up = [block](off_t bytes) { return (bytes + block - 1) / block * block; };
  off_t held = 0;
  off_t counted_to = 0;
  while (counted_to < length) {
    const off_t data = ::lseek(file, counted_to, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // no data from there on
    if (data < 0) return std::nullopt;
    if (data >= length) break;
    const off_t hole = ::lseek(file, data, SEEK_HOLE);
    if (hole < 0) return std::nullopt;
    const off_t start = std::max(data - data % block, counted_to);
    counted_to = std::min(round_up(hole), round_up(length));
    held += counted_to - start;
  }
  return held;
}

// Reserves the space of `size` bytes for the target open as `target`, keeping its size and bytes,
// so that a text that does not fit is refused while the target is as it was. Where the file system
// cannot reserve space (EOPNOTSUPP), a text that needs more blocks than the free ones this process
// may use, less those the target already holds within the text's length, is refused all the same;
// one that fits there may still run short part way (a quota, other writers, the blocks that the
// file system takes to keep track of the file's). False, with errno, where the text is refused.
bool reserve_space(int target, off_t size) {
  if (::fallocate(target, FALLOC_FL_KEEP_SIZE, 0, size) == 0) return true;
  if (errno != EOPNOTSUPP) return false;
  struct statvfs file_system;
  // A file system that reports no blocks (ramfs, many others without a size) tells nothing.
  if (::fstatvfs(target, &file_system) != 0 || file_system.f_blocks == 0 ||
      file_system.f_frsize == 0) {
    return true;
  }
  const auto block = static_cast<off_t>(file_system.f_frsize);
  const std::optional<off_t> held = blocks_held_within(target, size, block);
  if (!held) return true;
  const auto needed = static_cast<std::uint64_t>((size + block - 1) / block - *held / block);
  const std::uint64_t free_blocks =
      may_use_reserved_blocks() ? file_system.f_bfree : file_system.f_bavail;
  if (needed > free_blocks) {
    errno = ENOSPC;
    return false;
  }
  return true;
}

// Refuses to replace a file in the folder open as `folder` when the folder is append-only: the
// new file could be made there, but never renamed over the target nor removed again.
void refuse_append_only_folder(int folder) {
  struct statx status;
  if (::statx(folder, "", AT_EMPTY_PATH, 0, &status) == 0 &&
      (status.stx_attributes_mask & status.stx_attributes & STATX_ATTR_APPEND) != 0) {
    throw Error::internal_error(std::string(kCreatePrefix) +
                                "the target's folder is append-only, so no file in it can be "
                                "replaced");
  }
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
// save of the saver's own user that ended without finishing: a regular file of that user whose
// lock nobody holds (another user's file of such a name is theirs to remove). Nothing else is
// opened (a FIFO or a device could block or act on being opened) and nothing waits. Only the save
// that created a temporary name ever creates a file under it, so a name that led to a dead save's
// file leads to nothing else afterwards.
void remove_if_left_over(int folder, const char* name) {
  struct stat named;
  if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
      named.st_uid != ::geteuid() || !is_mapped_owner(named.st_uid)) {
    return;
  }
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

// Whether this process holds the lock of the file open as `descriptor` and `name` still names it
// in the folder open as `folder`. Another save's leftover removal may take a new file for a dead
// save's in the moment before its lock is taken; that save then holds the lock, or has removed the
// name. A file system without locks leaves every file unlocked, which no removal then takes for a
// leftover.
bool locked_under_its_name(int descriptor, int folder, const std::string& name) {
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
  struct stat opened;
  struct stat named;
  return ::fstat(descriptor, &opened) == 0 &&
         ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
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

// Gives the file open as `to`, while it is private to this save, what the file `file` open as
// `from` has: its extended attributes, permissions, and owner and group where the system lets us.
// The attributes go before the permissions, while the new file's owner may still read and write
// them all.
void give_attributes(int from, const struct stat& file, int to) {
  if (::fchown(to, file.st_uid, file.st_gid) != 0) {
    static_cast<void>(::fchown(to, static_cast<uid_t>(-1), file.st_gid));
  }
  copy_attributes(from, to);
  struct stat made;
  if (::fstat(to, &made) != 0) fail_create(errno);
  mode_t mode = file.st_mode & 07777;
  // The group the new file is in gets none of the rights of the group it could not keep (with an
  // access ACL, the group bits bound what the ACL's named users and groups may do as well).
  if (made.st_gid != file.st_gid) mode &= ~(S_ISGID | S_IRWXG);
  if (::fchmod(to, mode) != 0) fail_create(errno);
}

}  // namespace

DumpOutputFile::DumpOutputFile(const std::string& target_path) {
  try {
    open_target(target_path);
  } catch (...) {
    discard();
    throw;
  }
}

void DumpOutputFile::open_target(const std::string& path) {
  // A path is a C string: one holding a NUL byte would name another file.
  if (path.find('\0') != std::string::npos) fail_create(EINVAL);
  // Another save may rename its file over the target between two looks; they are then taken again.
  constexpr unsigned kMostLooks = 100;
  for (unsigned looks = 1; !open_approved(path); ++looks) {
    if (looks == kMostLooks) {
      throw Error::internal_error(std::string(kCreatePrefix) +
                                  "the target kept changing while it was opened");
    }
  }
}

bool DumpOutputFile::open_approved(const std::string& path) {
  // The system resolves the path as any open of this process would, judging every link on the way
  // (where it protects world-writable sticky folders, it refuses a link another user planted
  // there). Opened for its path only, the file is neither made nor opened: a FIFO does not wait
  // and a device does not act. Held open while it is compared with what is found later, so that
  // its number cannot pass to a file made in its place meanwhile; the file is then opened for
  // writing through it.
  const ClosedAtEnd resolved(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (resolved.get() < 0 && errno != ENOENT) fail_create(errno);
  std::optional<struct stat> approved;
  if (resolved.get() >= 0) {
    if (::fstat(resolved.get(), &approved.emplace()) != 0) fail_create(errno);
  }
  // The resolution is taken again from folder descriptors to find the folder whose entry is
  // replaced and to tell the kinds of target apart (a link is kept: the file it names is the one
  // written); it must end at the file the system found.
  std::optional<PathEnd> end = find_end(path, approved.has_value());
  if (!end) return false;
  if (end->system_link) {
    // It stands for an open file, which the system found gone.
    if (!approved) fail_create(ENOENT);
    descriptor_ = open_through_system_link(resolved.get(), *end, *approved);
    delivery_ = Delivery::kInPlace;
    return descriptor_ >= 0;
  }
  if (!approved) {
    // Made since the system looked: looked at again.
    if (end->entry.get() >= 0) return false;
    // A new file gets the permissions the creation mask leaves. The rename that gives it its name
    // replaces whatever appears there meanwhile: it follows no link.
    folder_descriptor_ = end->folder.release();
    create_temporary_file(std::move(end->name), 0666);
    return true;
  }
  if (end->entry.get() < 0 || !same_file(*approved, end->status)) return false;
  refuse_unwritable_kind(approved->st_mode);
  // Refused where the system's own open of the path for writing and creating would be: first as
  // the system judges a sticky folder's entries, then by the open of the file the system resolved,
  // which looks at no name.
  refuse_planted_in_sticky_folder(end->folder.get(), *approved);
  // A file mounted on its entry cannot be renamed over: the whole text is copied into it. Where
  // the saver may read it too, it is open for reading as well, so that a copy that gives up before
  // it has written any of its text can put back the first byte it marked (UnfinishedSaveMark).
  const bool bound = S_ISREG(approved->st_mode) && is_bound_file(resolved.get());
  const int readable = bound ? try_open_resolved(resolved.get(), O_RDWR) : -1;
  ClosedAtEnd target(readable >= 0 ? readable : open_resolved(resolved.get(), O_WRONLY));
  if (!S_ISREG(approved->st_mode)) {
    descriptor_ = target.release();
    delivery_ = Delivery::kInPlace;
    return true;
  }
  folder_descriptor_ = end->folder.release();
  // The text to copy into a bound file is written into a file with no name where one can be made,
  // since the target's folder may not take a new file at all.
  if (bound) {
    delivery_ = Delivery::kCopyInto;
    descriptor_ = open_unnamed_file(folder_descriptor_, next_place_);
  }
  if (descriptor_ < 0) {
    create_temporary_file(std::move(end->name), 0600);
  } else {
    target_name_ = std::move(end->name);
  }
  target_ = *approved;
  target_descriptor_ = target.release();
  return true;
}

void DumpOutputFile::create_temporary_file(std::string target_name, mode_t mode) {
  // Each save writes a file of its own under a new random name in the target's folder, locked
  // until the file has its final name or is removed. Every name is taken from the folder's
  // descriptor, so the target's path may be as long as the system accepts.
  target_name_ = std::move(target_name);
  const std::string stem = temporary_stem(target_name_);
  refuse_append_only_folder(folder_descriptor_);
  // A folder this process may not read is neither cleaned nor synced; creating the new file
  // reports what else is wrong with it.
  const int readable = ::openat(folder_descriptor_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable >= 0) {
    ::close(std::exchange(folder_descriptor_, readable));
    folder_readable_ = true;
    remove_leftovers(folder_descriptor_, stem);
  }
  constexpr unsigned kMostTries = 100;
  for (unsigned tries = 0;; ++tries) {
    std::uint64_t random;
    if (::getentropy(&random, sizeof random) != 0) fail_create(errno);
    std::string name = stem;
    append_hex(name, random);
    name += kTemporarySuffix;
    // Readable, so that a copy into the target can read it back.
    descriptor_ = ::openat(folder_descriptor_, name.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (descriptor_ >= 0) {
      temporary_name_ = std::move(name);
      if (locked_under_its_name(descriptor_, folder_descriptor_, temporary_name_)) return;
      // Taken for a leftover by another save, which removes it: a new name is drawn.
      temporary_name_.clear();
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
  if (!temporary_name_.empty()) ::unlinkat(folder_descriptor_, temporary_name_.c_str(), 0);
  if (descriptor_ >= 0) ::close(descriptor_);
  if (target_descriptor_ >= 0) ::close(target_descriptor_);
  if (folder_descriptor_ >= 0) ::close(folder_descriptor_);
}

void DumpOutputFile::fail_write(int error_number) {
  throw Error::internal_error(std::string(kSerializePrefix) + os_error_text(error_number));
}

void DumpOutputFile::move_to_next_place(int room_error) {
  // A replacement is made beside its target, and a named file is the last place.
  if (delivery_ != Delivery::kCopyInto || !temporary_name_.empty()) fail_write(room_error);
  const off_t written = ::lseek(descriptor_, 0, SEEK_CUR);
  if (written < 0) fail_write(errno);
  ClosedAtEnd full(std::exchange(descriptor_, -1));
  while (next_place_ < kUnnamedPlaces) {
    descriptor_ = open_unnamed_file(folder_descriptor_, next_place_);
    if (descriptor_ < 0) break;
    if (send_bytes(descriptor_, full.get(), 0, written) == written) return;
    if (!ran_out_of_room(errno)) fail_write(errno);
    ::close(std::exchange(descriptor_, -1));
  }
  // The last place is a named file beside the target; where none can be made there either, the
  // room the text lacked is what failed the save.
  try {
    create_temporary_file(target_name_, 0600);
  } catch (const Error&) {
    fail_write(room_error);
  }
  if (send_bytes(descriptor_, full.get(), 0, written) != written) fail_write(errno);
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
    } else if (ran_out_of_room(errno)) {
      move_to_next_place(errno);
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
  if (delivery_ == Delivery::kInPlace) {
    // The file stays what it is; syncing it is its owner's business (a FIFO or a terminal has
    // nothing to sync).
    if (::close(std::exchange(descriptor_, -1)) != 0 && errno != EINTR) fail_write(errno);
    return;
  }
  // Given after the last write, which takes file capabilities away (and for a saver that is not
  // root, the set-user-id bit).
  if (delivery_ == Delivery::kRenameOver && target_descriptor_ >= 0) {
    give_attributes(target_descriptor_, target_, descriptor_);
  }
  // The sync reports every failure of the writes, so the file is whole once it passes.
  if (::fsync(descriptor_) != 0) fail_write(errno);
  if (delivery_ == Delivery::kCopyInto) {
    copy_into_target();
    return;
  }
  if (::renameat(folder_descriptor_, temporary_name_.c_str(), folder_descriptor_,
                 target_name_.c_str()) != 0) {
    fail_create(errno);
  }
  temporary_name_.clear();
  // Closed only now: until the file has its final name, its lock tells other saves it is in use.
  ::close(std::exchange(descriptor_, -1));
  // The new name outlasts a crash once the folder is synced (a file system that cannot sync a
  // folder says EINVAL).
  if (folder_readable_ && ::fsync(folder_descriptor_) != 0 && errno != EINVAL) {
    fail_write(errno);
  }
}

void DumpOutputFile::copy_into_target() {
  struct stat written;
  if (::fstat(descriptor_, &written) != 0) fail_write(errno);
  char first_byte;
  if (::pread(descriptor_, &first_byte, 1, 0) != 1) fail_write(errno);
  // Saves into one target copy one at a time, and loads read it whole (dump_lock.hpp); where the
  // lock cannot keep other processes' loads out, those reading are waited for. These waits may
  // stop: nothing of the target has changed yet. All the waits of the save end together.
  CopyLock lock(target_descriptor_, kSerializePrefix);
  const bool loads_kept_out = lock.take();
  if (!loads_kept_out) lock.wait_for_loads();
  if (!reserve_space(target_descriptor_, written.st_size)) fail_write(errno);
  // Until the new text is whole and synced, the target starts with kUnfinishedSaveMark, which no
  // dump starts with and which a load reports as a save that did not finish: however the copy
  // stops (the process killed, a failed write, the machine going down), the target never reads as
  // a mix of two texts. The syncs order the steps on the disk: the mark before any byte of the new
  // text, and the whole new text before its first byte. A save that ends before it has written
  // any of the new text undoes the mark, so the wait for loads after it may stop as the others
  // do; the interrupt hook is not asked once the copy has begun.
  UnfinishedSaveMark mark(target_descriptor_);
  if (!mark.place()) fail_write(errno);
  // Loads that began between the wait and the mark are waited for; those that begin after it
  // find it.
  if (!loads_kept_out) lock.wait_for_loads();
  if (::lseek(target_descriptor_, 1, SEEK_SET) != 1) fail_write(errno);
  const off_t copied = send_bytes(target_descriptor_, descriptor_, 1, written.st_size);
  // From the first byte of the new text on (from the cut, for a text of one byte), the mark stays
  // until the text is whole.
  if (copied > 1 || copied == written.st_size) mark.keep();
  if (copied != written.st_size || ::ftruncate(target_descriptor_, written.st_size) != 0 ||
      ::fsync(target_descriptor_) != 0 || !write_first_byte(target_descriptor_, first_byte)) {
    fail_write(errno);
  }
  // A named temporary file is removed before its lock goes with the descriptor; the target's lock
  // goes with the target's.
  if (!temporary_name_.empty()) ::unlinkat(folder_descriptor_, temporary_name_.c_str(), 0);
  temporary_name_.clear();
  ::close(std::exchange(descriptor_, -1));
  ::close(std::exchange(target_descriptor_, -1));
}

// ---- the file a load reads ----------------------------------------------------------------------

DumpForReading open_dump_for_reading(std::string_view path) {
  const auto fail_open = [](int error_number) {
    throw Error::internal_error(std::string(kOpenPrefix) + os_error_text(error_number));
  };
  // A path is a C string: one holding a NUL byte would name another file.
  if (path.find('\0') != std::string_view::npos) fail_open(EINVAL);
  const std::string name(path);
  // Opening a FIFO waits for a writer. A terminal device opened by a session leader without a
  // controlling terminal would become its controlling terminal: O_NOCTTY.
  ClosedAtEnd file(open_waiting(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) fail_open(errno);
  struct stat status;
  if (::fstat(file.get(), &status) != 0) fail_open(errno);
  // Any regular file may be a bound file reached by a name that is no mount point (the bind's
  // source), which a save through the mount point copies into: it is read under the lock. A FIFO
  // or a device is no file a save writes whole.
  DumpForReading opened;
  if (S_ISREG(status.st_mode)) {
    lock_for_load(file.get(), kOpenPrefix);
    // Read once and kept: a mark placed after this read is one the load does not read. A read
    // that fails leaves the descriptor where it was, for the reader's own read to report.
    opened.first_byte_read = ::read(file.get(), &opened.first_byte, 1) == 1;
    if (opened.first_byte_read && opened.first_byte == kUnfinishedSaveMark) {
      throw Error::internal_error(std::string(kDeserializePrefix) +
                                  "the file holds a save that did not finish");
    }
  }
  opened.descriptor = file.release();
  return opened;
}

}  // namespace kestrin::dump
