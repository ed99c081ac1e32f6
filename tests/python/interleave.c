/* A library preloaded (LD_PRELOAD) into a child process to put another process's steps between the
 * system calls of a save at chosen points, so that a race that is otherwise hit by chance happens
 * on every run.
 *
 * INTERLEAVE_PATH   the path whose calls are watched
 * INTERLEAVE_STEPS  steps separated by ";", each taken once, in order, at the next call of its
 *                   kind after the step before: "CALL ACTION", where CALL is
 *                     "look": an open of the path for its path only (O_PATH), after it returns;
 *                     "check": an open for writing, of any path, before it runs;
 *                     "readlink": any readlinkat, before it runs;
 *                     "sendfile", "fallocate", "pwrite", "fsync", "ftruncate": any call of
 *                       that name, before it runs;
 *                     "lock": a lock that finds the file locked by another, after it returns:
 *                       flock failing with EWOULDBLOCK, fcntl F_SETLK or F_OFD_SETLK failing
 *                       with EAGAIN or EACCES, or fcntl F_GETLK finding a lock; the process is
 *                       to wait for the lock;
 *                     "read": a read or pread of the path's file, however it was opened, after it
 *                       returns;
 *                     "statfs": any fstatvfs, after it returns;
 *                     "slept": a nanosleep once the process's sleeps before it have asked for
 *                       SECONDS in all, before it runs, written "slept SECONDS ACTION";
 *                   and ACTION is
 *                     "go": nothing (the step only counts the call);
 *                     "half": a sendfile copies half the bytes it is asked for (other calls run
 *                       as they are);
 *                     "free FREE AVAILABLE": a statfs answers that FREE blocks are free, of which
 *                       AVAILABLE are for users without privilege (other calls run as they are);
 *                     "fail": the call fails with EIO without running;
 *                     "unsupported": the call fails with EOPNOTSUPP without running;
 *                     "unlink": the path is removed;
 *                     "rename SOURCE": SOURCE is renamed over the path;
 *                     "symlink UID TEXT": a link with TEXT is made at the path, owned by UID;
 *                     "exit": the process ends at once with status 3;
 *                     "run COMMAND": the shell runs COMMAND, with this library and without these
 *                       steps, until it ends or one of its processes takes the step "ready"; one
 *                       that is still running then is waited for when this process exits;
 *                     "ready": the process that ran this one with "run" goes on (the variable
 *                       INTERLEAVE_READY, which "run" sets, tells how).
 * INTERLEAVE_CLOCK  "fast": nanosleep returns at once and the monotonic clocks move on by the time
 *                   it asked for, so that a wait bounded in time runs to its end at once. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int taken;      // steps taken
static pid_t running;  // a command run that said it was ready, waited for at exit

// The step to take next ("CALL ACTION"), or NULL when all are taken.
static const char* next_step(void) {
  const char* step = getenv("INTERLEAVE_STEPS");
  for (int k = 0; step != NULL && k < taken; ++k) {
    step = strchr(step, ';');
    if (step != NULL) step += strspn(step + 1, " ") + 1;
  }
  return step;
}

// Whether the next step waits for `call` on `path` (NULL: any path).
static int watching(const char* call, const char* path) {
  const char* step = next_step();
  const char* watched = getenv("INTERLEAVE_PATH");
  const size_t length = strlen(call);
  return step != NULL && strncmp(step, call, length) == 0 && step[length] == ' ' &&
         (path == NULL || (watched != NULL && strcmp(watched, path) == 0));
}

// Runs `command` as the step "run" does.
static void run(const char* command) {
  int ready[2];
  if (pipe(ready) != 0) abort();
  const pid_t pid = fork();
  if (pid < 0) abort();
  if (pid == 0) {
    char number[16];
    snprintf(number, sizeof number, "%d", ready[1]);
    setenv("INTERLEAVE_READY", number, 1);
    unsetenv("INTERLEAVE_STEPS");
    close(ready[0]);
    execl("/bin/sh", "sh", "-c", command, (char*)NULL);
    _exit(127);
  }
  close(ready[1]);
  char byte;
  if (read(ready[0], &byte, 1) == 1) {
    running = pid;
  } else {
    waitpid(pid, NULL, 0);
  }
  close(ready[0]);
}

__attribute__((destructor)) static void wait_for_running(void) {
  if (running > 0) waitpid(running, NULL, 0);
}

// What a call does after its step: runs as it is, copies half, fails with `failure`, or answers
// the free blocks `free_blocks` and `available_blocks`.
enum { RUN, HALF, FAIL, FREE };
static int failure;
static unsigned long long free_blocks, available_blocks;

// Takes the next step; returns what the call is to do.
static int act(void) {
  const char* path = getenv("INTERLEAVE_PATH");
  const char* step = strchr(next_step(), ' ') + 1;
  if (strncmp(next_step(), "slept ", 6) == 0) step = strchr(step, ' ') + 1;
  const size_t length = strcspn(step, ";");
  char action[4096];
  snprintf(action, sizeof action, "%.*s", (int)length, step);
  ++taken;
  if (strcmp(action, "go") == 0) {
  } else if (strcmp(action, "half") == 0) {
    return HALF;
  } else if (sscanf(action, "free %llu %llu", &free_blocks, &available_blocks) == 2) {
    return FREE;
  } else if (strcmp(action, "fail") == 0) {
    failure = EIO;
    return FAIL;
  } else if (strcmp(action, "unsupported") == 0) {
    failure = EOPNOTSUPP;
    return FAIL;
  } else if (strcmp(action, "unlink") == 0) {
    unlink(path);
  } else if (strncmp(action, "rename ", 7) == 0) {
    rename(action + 7, path);
  } else if (strncmp(action, "symlink ", 8) == 0) {
    char* text;
    const long owner = strtol(action + 8, &text, 10);
    if (symlink(text + 1, path) == 0) lchown(path, (uid_t)owner, (gid_t)owner);
  } else if (strcmp(action, "exit") == 0) {
    _exit(3);
  } else if (strncmp(action, "run ", 4) == 0) {
    run(action + 4);
  } else if (strcmp(action, "ready") == 0) {
    const char* ready = getenv("INTERLEAVE_READY");
    if (ready == NULL || write(atoi(ready), "", 1) != 1) abort();
  } else {
    fprintf(stderr, "interleave: unknown action %s\n", action);
    abort();
  }
  return RUN;
}

static int watched_open(const char* name, const char* path, int flags, mode_t mode) {
  int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, name);
  if ((flags & O_ACCMODE) != O_RDONLY && watching("check", NULL)) act();
  const int descriptor = real(path, flags, mode);
  if ((flags & O_PATH) && watching("look", path)) act();
  return descriptor;
}

#define OPEN_MODE(flags, mode)      \
  mode_t mode = 0;                  \
  if ((flags) & O_CREAT) {          \
    va_list arguments;              \
    va_start(arguments, flags);     \
    mode = va_arg(arguments, int);  \
    va_end(arguments);              \
  }

int open(const char* path, int flags, ...) {
  OPEN_MODE(flags, mode)
  return watched_open("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  OPEN_MODE(flags, mode)
  return watched_open("open64", path, flags, mode);
}

ssize_t readlinkat(int folder, const char* path, char* buffer, size_t size) {
  ssize_t (*real)(int, const char*, char*, size_t) =
      (ssize_t(*)(int, const char*, char*, size_t))dlsym(RTLD_NEXT, "readlinkat");
  if (watching("readlink", NULL)) act();
  return real(folder, path, buffer, size);
}

// Takes the step waiting for the call `call`, if any, before the call runs; what the call is to do.
static int before(const char* call) { return watching(call, NULL) ? act() : RUN; }

#define FAILED (errno = failure, -1)

static ssize_t watched_sendfile(const char* name, int to, int from, off_t* offset, size_t size) {
  ssize_t (*real)(int, int, off_t*, size_t) =
      (ssize_t(*)(int, int, off_t*, size_t))dlsym(RTLD_NEXT, name);
  switch (before("sendfile")) {
    case HALF: return real(to, from, offset, size / 2 > 0 ? size / 2 : size);
    case FAIL: return FAILED;
  }
  return real(to, from, offset, size);
}

ssize_t sendfile(int to, int from, off_t* offset, size_t size) {
  return watched_sendfile("sendfile", to, from, offset, size);
}

ssize_t sendfile64(int to, int from, off_t* offset, size_t size) {
  return watched_sendfile("sendfile64", to, from, offset, size);
}

static int watched_fallocate(const char* name, int descriptor, int mode, off_t offset,
                             off_t length) {
  int (*real)(int, int, off_t, off_t) = (int (*)(int, int, off_t, off_t))dlsym(RTLD_NEXT, name);
  return before("fallocate") == FAIL ? FAILED : real(descriptor, mode, offset, length);
}

int fallocate(int descriptor, int mode, off_t offset, off_t length) {
  return watched_fallocate("fallocate", descriptor, mode, offset, length);
}

int fallocate64(int descriptor, int mode, off_t offset, off_t length) {
  return watched_fallocate("fallocate64", descriptor, mode, offset, length);
}

static ssize_t watched_pwrite(const char* name, int descriptor, const void* bytes, size_t size,
                              off_t offset) {
  ssize_t (*real)(int, const void*, size_t, off_t) =
      (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, name);
  return before("pwrite") == FAIL ? FAILED : real(descriptor, bytes, size, offset);
}

ssize_t pwrite(int descriptor, const void* bytes, size_t size, off_t offset) {
  return watched_pwrite("pwrite", descriptor, bytes, size, offset);
}

ssize_t pwrite64(int descriptor, const void* bytes, size_t size, off_t offset) {
  return watched_pwrite("pwrite64", descriptor, bytes, size, offset);
}

int fsync(int descriptor) {
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  return before("fsync") == FAIL ? FAILED : real(descriptor);
}

static int watched_ftruncate(const char* name, int descriptor, off_t length) {
  int (*real)(int, off_t) = (int (*)(int, off_t))dlsym(RTLD_NEXT, name);
  return before("ftruncate") == FAIL ? FAILED : real(descriptor, length);
}

int ftruncate(int descriptor, off_t length) {
  return watched_ftruncate("ftruncate", descriptor, length);
}

int ftruncate64(int descriptor, off_t length) {
  return watched_ftruncate("ftruncate64", descriptor, length);
}

// Takes the step "lock" when a lock call found the file locked by another.
static void after_lock(int found_locked) {
  if (found_locked && watching("lock", NULL)) {
    const int error = errno;
    act();
    errno = error;
  }
}

int flock(int descriptor, int operation) {
  int (*real)(int, int) = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
  const int result = real(descriptor, operation);
  after_lock(result != 0 && errno == EWOULDBLOCK);
  return result;
}

static int watched_fcntl(const char* name, int descriptor, int command, void* argument) {
  int (*real)(int, int, ...) = (int (*)(int, int, ...))dlsym(RTLD_NEXT, name);
  const int result = real(descriptor, command, argument);
  if (command == F_SETLK || command == F_OFD_SETLK) {
    after_lock(result != 0 && (errno == EAGAIN || errno == EACCES));
  } else if (command == F_GETLK) {
    after_lock(result == 0 && ((struct flock*)argument)->l_type != F_UNLCK);
  }
  return result;
}

#define FCNTL(name)                                   \
  int name(int descriptor, int command, ...) {        \
    va_list arguments;                                \
    va_start(arguments, command);                     \
    void* argument = va_arg(arguments, void*);        \
    va_end(arguments);                                \
    return watched_fcntl(#name, descriptor, command, argument); \
  }

FCNTL(fcntl)
FCNTL(fcntl64)

// Whether the file open as `descriptor` is the file the path names.
static int is_watched_file(int descriptor) {
  const char* path = getenv("INTERLEAVE_PATH");
  struct stat opened;
  struct stat named;
  return path != NULL && fstat(descriptor, &opened) == 0 && stat(path, &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Takes the step "read" after a read of the watched file; keeps the read's errno.
static void after_read(int descriptor) {
  const int error = errno;
  if (watching("read", NULL) && is_watched_file(descriptor)) act();
  errno = error;
}

ssize_t read(int descriptor, void* buffer, size_t size) {
  static ssize_t (*real)(int, void*, size_t);
  if (real == NULL) real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  const ssize_t got = real(descriptor, buffer, size);
  after_read(descriptor);
  return got;
}

static ssize_t watched_pread(const char* name, int descriptor, void* buffer, size_t size,
                             off_t offset) {
  ssize_t (*real)(int, void*, size_t, off_t) =
      (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, name);
  const ssize_t got = real(descriptor, buffer, size, offset);
  after_read(descriptor);
  return got;
}

ssize_t pread(int descriptor, void* buffer, size_t size, off_t offset) {
  return watched_pread("pread", descriptor, buffer, size, offset);
}

ssize_t pread64(int descriptor, void* buffer, size_t size, off_t offset) {
  return watched_pread("pread64", descriptor, buffer, size, offset);
}

static int watched_fstatvfs(const char* name, int descriptor, struct statvfs* figures) {
  int (*real)(int, struct statvfs*) = (int (*)(int, struct statvfs*))dlsym(RTLD_NEXT, name);
  const int result = real(descriptor, figures);
  if (result == 0 && watching("statfs", NULL) && act() == FREE) {
    figures->f_bfree = free_blocks;
    figures->f_bavail = available_blocks;
  }
  return result;
}

int fstatvfs(int descriptor, struct statvfs* figures) {
  return watched_fstatvfs("fstatvfs", descriptor, figures);
}

// The same call by its 64-bit name, whose figures are laid out alike where the two are one.
int fstatvfs64(int descriptor, struct statvfs64* figures) {
  return watched_fstatvfs("fstatvfs64", descriptor, (struct statvfs*)figures);
}

static long long asked;    // nanoseconds that sleeps asked for
static long long skipped;  // nanoseconds that sleeps did not take, with INTERLEAVE_CLOCK "fast"

static int fast_clock(void) {
  const char* clock = getenv("INTERLEAVE_CLOCK");
  return clock != NULL && strcmp(clock, "fast") == 0;
}

int nanosleep(const struct timespec* length, struct timespec* left) {
  int (*real)(const struct timespec*, struct timespec*) =
      (int (*)(const struct timespec*, struct timespec*))dlsym(RTLD_NEXT, "nanosleep");
  if (watching("slept", NULL) && asked >= atof(next_step() + 6) * 1e9) act();
  const long long length_asked = length->tv_sec * 1000000000LL + length->tv_nsec;
  asked += length_asked;
  if (!fast_clock()) return real(length, left);
  skipped += length_asked;
  return 0;
}

int clock_gettime(clockid_t clock, struct timespec* now) {
  static int (*real)(clockid_t, struct timespec*);
  if (real == NULL) real = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
  const int result = real(clock, now);
  if (result == 0 && (clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW ||
                      clock == CLOCK_MONOTONIC_COARSE || clock == CLOCK_BOOTTIME)) {
    const long long at = now->tv_nsec + skipped;
    now->tv_sec += at / 1000000000LL;
    now->tv_nsec = at % 1000000000LL;
  }
  return result;
}
