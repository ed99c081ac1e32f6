// The dump's file: what a save does to the file its path names, and how a load opens the file it
// reads.
//
// `DumpOutputFile` writes through a 64 KiB buffer. A regular target, or a new one, is replaced: the
// text goes into a new temporary file in the target's folder and, on `commit`, is flushed, given
// the replaced file's attributes, synced and renamed over the target, and the folder is synced;
// until then the target is untouched, and a file that is never committed (a failure, an
// exception) is removed by the destructor; a new target has no file under its name before the
// rename. Every file is reached from the descriptor of the target's folder, so any path that
// open(2) accepts can be saved to. The target keeps what it is: a symbolic link stays a link and
// the file it names is the one replaced. A save is refused, and nothing is touched, wherever this
// process's own open of the path for writing and creating would be refused (the system resolves
// the path and its links and judges them: the permission, and where it protects world-writable
// sticky folders, a link, a file or a FIFO another user planted there); the file the system's
// lookup of the path found is the one opened, replaced or written, never one found by name later
// (the end of the path is walked again from folder descriptors, and where it has changed meanwhile
// the whole lookup is taken again). Every link at the path's end is followed only when the saver
// or the link's folder's owner made it, or the folder is not a world-writable sticky one, whatever
// the system's settings; any other link is refused (EACCES), whether it leads to a file or to none
// yet. Where the system's settings for sticky folders cannot be read, the strictest is taken; an
// owner that the saver's user namespace cannot map, or that shows as the overflow id, is neither
// the saver nor the folder's owner (a saver shown as the overflow id owns nothing). A folder that
// is append-only is refused before anything is made in it. A replaced file's permissions,
// extended attributes (its access ACL and file capabilities among them) and, where the system
// permits, owner and group pass to the new file; when its group cannot, the new file gets no group
// permissions, and an attribute that cannot pass refuses the save. Each save creates a temporary
// file of its own, named
// ".kestrin-save-<16 hex digits>-<16 random hex digits>.tmp" (the first digits a hash of the
// target's name), short whatever the target's name, so saves of one target from several processes
// never write into one file: the target is always a whole earlier file or a whole new one. A save
// holds a lock on its file from its creation until it has been renamed or removed, so that a
// regular file of such a name whose lock nobody holds is the leftover of a process that died while
// saving, which the saver's user's next save of the target removes (and which a user may remove);
// nothing else is removed, and nothing else of such a name is opened.
//
// A target that is a FIFO or a character device, or a link of the process file system to an open
// file (/dev/stdout, /dev/fd/N, /proc/<pid>/fd/N), is written in place and stays what it is: a
// FIFO's open waits for a reader, this process's own descriptor is written at its position, and
// another process's open file is appended to. A regular file that is a mount point of its own (a
// single file bound into a container) cannot be renamed over, and its folder may be read-only or
// closed to the saver: the text goes into a temporary file with no name (O_TMPFILE), which nothing
// else can reach and which no death of the process leaves behind, beside the target where its
// folder can hold one, else in $TMPDIR, else in /tmp, and only where none can, into a named one
// beside the target as for a replacement. Where a place runs out of room (ENOSPC, EDQUOT) while the
// text is written, what was written moves on to the next place that can hold it and the writing
// goes on there. Once the text is whole and synced, the save takes the target's exclusive lock
// (flock), waiting while another save copies into it or a load reads it, so that the target always
// ends as one whole text and a load reads one; the wait asks the interrupt hook between tries, and
// ends with a failure after kLockWaitSeconds, the target untouched. Then, without asking the
// interrupt hook, the space of the whole text is reserved in the target's file system, leaving the
// target's size and bytes as they are, so that a text that does not fit is refused with the target
// untouched; the text is written over the old one from the start, the target cut to its length and
// synced, and the lock released. Where the file system cannot reserve space (or writes every change
// to new space), a copy that runs out of it leaves the target part written, as any failure of the
// copy itself does. A socket, a block device, a directory and any other kind of file are refused
// and left alone, whether named by a path or by one of this process's descriptors.
//
// Failures throw `Error` (InternalError) with the texts of the dump file: "Failed to create file: "
// when the target cannot be opened, the temporary file cannot be made or given the target's
// attributes, or the rename fails; "Failed to serialize graph dump: " when a write, a sync, a bound
// file's lock or the reservation of its space fails (the folder's sync fails after the rename: the
// new file then has its name, but a crash may still undo it). The system's errors are followed by
// its description and " (os error N)"; a lock that another process held for the whole wait reads
// "another process held the file's lock for 30 s: " and the system's text of EWOULDBLOCK; a refused
// kind reads "the target is a socket, not a regular file" (or "a block device", "a file of an
// unknown kind"), an append-only folder "the target's folder is append-only, so no file in it can
// be replaced", an attribute "cannot keep the attribute <name>: " and the system's error, and a
// target that other saves keep renaming over while it is looked up "the target kept changing while
// it was opened", and a process without its descriptor folder "the target is opened through
// /proc/self/fd, which is not there".
// Every write, short or whole, a FIFO's open cut short by a signal and each try for a bound file's
// lock ask the interrupt hook, and the save goes on unless it says stop.
//
// `open_dump_for_reading` opens the file a load reads. A bound file is read under its shared lock,
// taken as it is opened and held until the descriptor is closed, so that the text read is one
// save's whole: the open waits while a save copies into it, asking the interrupt hook between
// tries, for at most kLockWaitSeconds (dump_lock.hpp). Any other file needs no lock: a save
// replaces a regular file by a rename.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrin::dump {

// The name of a temporary file of a save begins and ends with these.
inline constexpr std::string_view kTemporaryPrefix = ".kestrin-save-";
inline constexpr std::string_view kTemporarySuffix = ".tmp";

// The system's description of `error_number` followed by " (os error N)".
std::string os_error_text(int error_number);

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

// Opens the file at `path` for a load, for reading, and returns its descriptor, which the caller
// closes; a bound file is locked until then (see above). Throws Error (InternalError) "Failed to
// open file: " and the system's description when the file cannot be opened or locked, or
// "another process held the file's lock for 30 s: " and the system's text of EWOULDBLOCK when the
// wait ends. Opening waits as long as the file makes it (a FIFO without a writer); a signal
// meanwhile asks the interrupt hook, which may end the wait with `Interrupted`.
int open_dump_for_reading(std::string_view path);

}  // namespace kestrin::dump
