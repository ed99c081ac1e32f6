// The dump's file: what a save does to the file its path names, and how a load opens the file it
// reads.
//
// What a save promises (`DumpOutputFile`):
// - The target ends as a whole earlier text or a whole new one. A regular target, or a new one, is
//   replaced: the text goes into a temporary file in the target's folder and, on `commit`, is
//   flushed, given the replaced file's attributes, synced and renamed over the target, and the
//   folder is synced; until then the target is untouched, a file that is never committed (a
//   failure, an exception) is removed by the destructor, and a new target has no file under its
//   name before the rename.
// - It writes only where this process's own open of the path for writing and creating would (the
//   system resolves the path and its links and judges them: the permission, and where it protects
//   world-writable sticky folders, a link, a file or a FIFO another user planted there), and
//   otherwise touches nothing. The file the system's lookup of the path found is the one opened,
//   replaced or written, never one found by name later (the end of the path is walked again from
//   folder descriptors, and where it has changed meanwhile the whole lookup is taken again). Every
//   file is reached from the descriptor of the target's folder, so any path that open(2) accepts
//   can be saved to.
// - A link at the path's end is followed only when the saver or the link's folder's owner made
//   it, or the folder is not a world-writable sticky one, whatever the system's settings; any
//   other link is refused (EACCES), whether it leads to a file or to none yet. Where the system's
//   settings for sticky folders cannot be read, the strictest is taken; an owner that the saver's
//   user namespace cannot map, or that shows as the overflow id, is neither the saver nor the
//   folder's owner (a saver shown as the overflow id owns nothing). A folder that is append-only
//   is refused before anything is made in it.
// - The target keeps what it is: a symbolic link stays a link and the file it names is the one
//   replaced; a replaced file's permissions, extended attributes (its access ACL and file
//   capabilities among them) and, where the system permits, owner and group pass to the new file;
//   when its group cannot, the new file gets no group permissions, and an attribute that cannot
//   pass refuses the save.
// - Saves never share a temporary file: each creates its own, named
//   ".kestrin-save-<16 hex digits>-<16 random hex digits>.tmp" (the first digits a hash of the
//   target's name), short whatever the target's name, and holds its flock(2) lock from its
//   creation until it has been renamed or removed, so that a regular file of such a name whose
//   lock nobody holds is the leftover of a process that died while saving, which the saver's
//   user's next save of the target removes (and which a user may remove); nothing else is removed,
//   and nothing else of such a name is opened.
// - A FIFO, a character device, or a link of the process file system to an open file
//   (/dev/stdout, /dev/fd/N, /proc/<pid>/fd/N) is written in place and stays what it is: a FIFO's
//   open waits for a reader, this process's own descriptor is written at its position, and
//   another process's open file is appended to. A socket, a block device, a directory and any
//   other kind of file are refused and left alone, whether named by a path or by one of this
//   process's descriptors.
// - A bound file (a regular file that is a mount point of its own, as a single file bound into a
//   container is) cannot be renamed over, and its folder may be read-only or closed to the saver:
//   the text is written whole into a temporary file with no name (O_TMPFILE), which nothing else
//   can reach and which no death of the process leaves behind, beside the target where its folder
//   can hold one, else in $TMPDIR, else in /tmp, and only where none can, into a named one beside
//   the target as for a replacement; where a place runs out of room (ENOSPC, EDQUOT), what was
//   written moves on to the next place and the writing goes on there. The synced text is then
//   copied into the target under kestrin's exclusive lock of the file (dump_lock.hpp), waiting for
//   the loads reading it and the saves ahead (the wait asks the interrupt hook; the save's waits
//   end together with a failure kLockWaitSeconds after the first began, the target untouched).
//   The space of the whole text is reserved first, leaving the target's size and bytes as they
//   are, so that a text that does not fit is refused with the target untouched (where the file
//   system cannot reserve, only a text that needs more blocks than the free ones the saver may
//   use, the target's own within the text's length counted as free, is). Then the target's first
//   byte becomes kUnfinishedSaveMark (where the lock cannot keep loads out, the save then waits
//   for those that began before the mark, asking the interrupt hook), the rest of the text is
//   written over the old one, which the interrupt hook no longer stops, the target is cut to its
//   length, and only once all that is synced is the real first byte written and synced. A save
//   that ends before it has written any of the new text (a wait for loads that runs out or is
//   interrupted, a failure) puts the first byte back, leaving the target byte for byte as it was,
//   where the saver may read it. A copy that stops later (the process killed, a failed write, the
//   machine going down) leaves a file that loads report as a save that did not finish, never one
//   that reads as a mix of two texts.
//
// Failures throw `Error` (InternalError): kCreatePrefix when the target cannot be opened, the
// temporary file cannot be made or given the target's attributes, or the rename fails;
// kSerializePrefix when a write, a sync, the bound file's lock or the reservation of its space
// fails (the folder's sync fails after the rename: the new file then has its name, but a crash may
// still undo it). The system's errors are followed by its description and " (os error N)"; a wait
// for the lock that ends reads as dump_lock.hpp says; a refused kind reads "the target is a socket,
// not a regular file" (or "a block device", "a file of an unknown kind"), an append-only folder
// "the target's folder is append-only, so no file in it can be replaced", an attribute "cannot keep
// the attribute <name>: " and the system's error, a target that other saves keep renaming over
// while it is looked up "the target kept changing while it was opened", and a process without its
// descriptor folder "the target is opened through /proc/self/fd, which is not there". Every write,
// short or whole, and a FIFO's open cut short by a signal ask the interrupt hook, and the save goes
// on unless it says stop.
//
// What a load promises (`open_dump_for_reading`): a regular file, whatever name reaches it (a bound
// file has one inside the container and another outside), is read under kestrin's shared lock of
// the file, so that the text read is one save's whole, and a file whose copy did not finish fails
// the load, as such. A FIFO or a device is read as it comes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrin::dump {

// The texts that failures of the dump's file begin with.
inline constexpr std::string_view kCreatePrefix = "Failed to create file: ";
inline constexpr std::string_view kSerializePrefix = "Failed to serialize graph dump: ";
inline constexpr std::string_view kOpenPrefix = "Failed to open file: ";
inline constexpr std::string_view kDeserializePrefix = "Failed to deserialize graph dump: ";

// The first byte of a bound file while a save copies into it: no dump starts with it.
inline constexpr char kUnfinishedSaveMark = '\0';

// The name of a temporary file of a save begins and ends with these.
inline constexpr std::string_view kTemporaryPrefix = ".kestrin-save-";
inline constexpr std::string_view kTemporarySuffix = ".tmp";

// The output file of a save. Written through a 64 KiB buffer; `commit` makes the text the target,
// and a file never committed (a failure, an exception) leaves the target as it was (see above).
class DumpOutputFile {
 public:
  explicit DumpOutputFile(const std::string& target_path);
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
  // Makes the written text the target file. After a failure a replaced target is as it was.
  void commit();

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  void open_target(const std::string& path);
  // Looks `path` up once and opens what it names as the system approves: the target to write in
  // place, or the temporary file that is to replace it or be copied into it. False, with nothing
  // open, when the path named another file when looked at again.
  bool open_approved(const std::string& path);
  // Creates and locks the temporary file that is to be renamed to `target_name` in the folder
  // `folder_descriptor_`, with permissions `mode`.
  void create_temporary_file(std::string target_name, mode_t mode);
  // Copies the whole, synced temporary file into the target under the target's lock, over its old
  // text, with the space reserved first where the file system can; syncs the target, and removes
  // the temporary file.
  void copy_into_target();
  // Removes an uncommitted temporary file and closes what is open.
  void discard() noexcept;
  void write_slow(std::string_view bytes);
  void flush();
  // Where the temporary file of a copy into a bound target ran out of room (`room_error`, ENOSPC
  // or EDQUOT), moves the text written so far into a temporary file in the next place that can
  // hold it, where the writing goes on; fails with `room_error` where none can.
  void move_to_next_place(int room_error);
  [[noreturn]] void fail_write(int error_number);

  // How the text written becomes the target.
  enum class Delivery {
    kInPlace,     // the target itself is written: a FIFO, a device, an open file
    kRenameOver,  // a temporary file is renamed over the target, or to a new target's name
    kCopyInto,    // a temporary file is copied into the target: a file mounted on its own entry
  };

  Delivery delivery_ = Delivery::kRenameOver;
  // The next place to try for a temporary file with no name (see open_unnamed_file).
  int next_place_ = 0;
  // With a temporary file for a new or an existing file: the target's name in its folder, and the
  // temporary file's (empty once renamed or removed, or when the temporary file has no name).
  std::string target_name_;
  std::string temporary_name_;
  int descriptor_ = -1;
  int folder_descriptor_ = -1;    // the target's folder
  bool folder_readable_ = false;  // it is open for reading: cleaned of leftovers and synced
  // With a temporary file for an existing target: the target, open for writing, and what it was,
  // to give the new file its attributes once written, or to copy the text into.
  int target_descriptor_ = -1;
  struct stat target_{};
  std::size_t used_ = 0;
  char buffer_[kBufferSize];
};

// A file open for a load: its descriptor, which the caller closes, and the bytes of its start
// already read from it (a regular file's first byte), which its text begins with.
struct DumpForReading {
  int descriptor = -1;
  char first_byte = 0;
  bool first_byte_read = false;

  std::string_view read_already() const { return {&first_byte, first_byte_read ? 1U : 0U}; }
};

// Opens the file at `path` for a load, for reading; a regular file is locked until its descriptor
// is closed (see above), waiting while a save copies into it or waits to, and its first byte is
// read once, under the lock: a save whose lock cannot keep this load out marks the file only
// after the load has begun and then waits for it, so the rest of the file holds the text whose
// first byte this is. Throws Error (InternalError) kOpenPrefix and the system's description when
// the file cannot be opened or locked, or the lock's failure (dump_lock.hpp) when the wait
// ends; and kDeserializePrefix and "the file holds a save that did not finish" for a file whose
// copy stopped part way. Opening waits as long as the file makes it (a FIFO without a writer); a
// signal meanwhile asks the interrupt hook, which may end the wait with `Interrupted`.
DumpForReading open_dump_for_reading(std::string_view path);

}  // namespace kestrin::dump
