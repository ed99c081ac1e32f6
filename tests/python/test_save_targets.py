"""What save does with what its path names: a regular file is replaced whole, with its permissions
and extended attributes, only when the saver may write it, and the replacement outlasts a crash;
FIFOs, character devices and open files are written in place; sockets and block devices are
refused. Each case makes its own special file, and cases that need root say so when skipped."""

import contextlib
import errno
import fcntl
import functools
import json
import os
import pathlib
import re
import select
import shlex
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import textwrap
import time

import pytest

from kestrin import Graph

NOBODY = 65534
OTHER_GROUP = 23456
CREATE_FAILED = "Failed to save graph: Internal error: Failed to create file: "

needs_root = pytest.mark.skipif(os.geteuid() != 0,
                                reason="making device nodes and running a child as another user "
                                       "need root")


def one_node_graph():
    graph = Graph()
    graph.create_node(["A"])
    return graph


def labels_in(text):
    return [node["labels"] for node in json.loads(text)["nodes"]]


def child(script, *args, **options):
    """Runs `script` in a Python child with `args`, so that a save that blocks ends the test
    instead of hanging it."""
    options.setdefault("timeout", 60)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script), *map(str, args)],
                          **options)


SAVE_ONE_NODE = """
    import sys
    from kestrin import Graph
    graph = Graph()
    graph.create_node(["A"])
    graph.save(sys.argv[1])
"""


def inode(path):
    status = os.lstat(path)
    return status.st_dev, status.st_ino, stat.S_IFMT(status.st_mode), status.st_rdev


# ---- special files are written in place ----------------------------------------------------------


def test_a_fifo_s_reader_gets_the_dump_and_the_fifo_stays(tmp_path):
    fifo = tmp_path / "pipe.json"
    os.mkfifo(fifo)
    reader = subprocess.Popen([sys.executable, "-c",
                               "import sys; sys.stdout.write(open(sys.argv[1]).read())", fifo],
                              stdout=subprocess.PIPE, text=True)
    try:
        child(SAVE_ONE_NODE, fifo, check=True)
        read = reader.communicate(timeout=10)[0]
    finally:
        reader.kill()
    assert labels_in(read) == [["A"]]
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    assert os.listdir(tmp_path) == ["pipe.json"]


def test_a_save_waiting_for_a_fifo_s_reader_stops_on_ctrl_c(tmp_path):
    fifo = tmp_path / "pipe.json"
    os.mkfifo(fifo)
    script = """
        import signal, sys
        signal.signal(signal.SIGINT, signal.default_int_handler)
        from kestrin import Graph
        try:
            print("waiting", flush=True)
            Graph().save(sys.argv[1])
            print("saved")
        except KeyboardInterrupt:
            print("interrupted")
    """
    saver = subprocess.Popen([sys.executable, "-c", textwrap.dedent(script), fifo],
                             stdout=subprocess.PIPE, text=True)
    try:
        assert saver.stdout.readline() == "waiting\n"
        time.sleep(0.5)
        saver.send_signal(signal.SIGINT)
        assert saver.communicate(timeout=10)[0] == "interrupted\n"
    finally:
        saver.kill()
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    assert os.listdir(tmp_path) == ["pipe.json"]


def test_one_ctrl_c_stops_a_save_into_a_fifo_whose_reader_stalls(tmp_path):
    """The signal comes while a write is part done, which cuts the write short instead of failing
    it."""
    fifo = tmp_path / "pipe.json"
    os.mkfifo(fifo)
    saver_script = """
        import signal, sys
        signal.signal(signal.SIGINT, signal.default_int_handler)
        from kestrin import Graph
        graph = Graph()
        graph.bulk_create_nodes([(["A"], {"text": "x" * 100}) for _ in range(20000)])
        try:
            graph.save(sys.argv[1])
            print("saved")
        except KeyboardInterrupt:
            print("interrupted")
    """
    stalling_reader = """
        import signal, sys
        signal.alarm(30)  # ends the reader whatever happens
        with open(sys.argv[1], "rb") as fifo:
            read = 0
            while read < 8192:
                read += len(fifo.read1(8192 - read))
            print("read", flush=True)
            signal.pause()
    """
    saver = subprocess.Popen([sys.executable, "-c", textwrap.dedent(saver_script), fifo],
                             stdout=subprocess.PIPE, text=True)
    reader = subprocess.Popen([sys.executable, "-c", textwrap.dedent(stalling_reader), fifo],
                              stdout=subprocess.PIPE, text=True)
    try:
        assert reader.stdout.readline() == "read\n"
        time.sleep(0.5)  # the saver's write takes what the reader made room for, then waits
        saver.send_signal(signal.SIGINT)
        assert saver.communicate(timeout=5)[0] == "interrupted\n"
    finally:
        saver.kill()
        reader.kill()
        saver.wait()
        reader.wait()


@needs_root
def test_a_character_device_is_written_and_stays(tmp_path):
    """A node of the null device, named directly and through a dump name linked to it."""
    device = tmp_path / "null"
    os.mknod(device, stat.S_IFCHR | 0o666, os.makedev(1, 3))
    try:
        open(device, "wb").close()
    except PermissionError:
        pytest.skip("the file system does not open device nodes (mounted nodev)")
    os.symlink("null", tmp_path / "g.json")
    before = inode(device)
    for path in (device, tmp_path / "g.json"):
        one_node_graph().save(str(path))
    assert inode(device) == before
    assert os.readlink(tmp_path / "g.json") == "null"
    assert sorted(os.listdir(tmp_path)) == ["g.json", "null"]


def make_socket(path):
    listening = socket.socket(socket.AF_UNIX)
    listening.bind(path.name)  # relative: socket paths are short
    listening.listen()
    return listening


def make_block_device(path):
    if os.geteuid() != 0:
        pytest.skip("making a device node needs root")
    os.mknod(path, stat.S_IFBLK | 0o666, os.makedev(7, 0))


@pytest.mark.parametrize("make, kind", [(make_socket, "a socket"),
                                        (make_block_device, "a block device")])
def test_a_socket_and_a_block_device_are_refused_and_stay(tmp_path, monkeypatch, make, kind):
    monkeypatch.chdir(tmp_path)
    path = tmp_path / "g.json"
    held = make(path)
    before = inode(path)
    with pytest.raises(RuntimeError) as info:
        one_node_graph().save(str(path))
    assert str(info.value) == CREATE_FAILED + f"the target is {kind}, not a regular file"
    assert inode(path) == before
    assert os.listdir(tmp_path) == ["g.json"]
    if held:
        held.close()


# ---- open files are written where their stream is ------------------------------------------------

# Writes a line, saves a graph of one node to argv[1] (PID standing for its process id), writes
# another line.
SAVE_BETWEEN_LINES = """
    import os, sys
    from kestrin import Graph
    graph = Graph()
    graph.create_node(["A"])
    print("earlier", flush=True)
    graph.save(sys.argv[1].replace("PID", str(os.getpid())))
    print("later", flush=True)
"""


def between_lines(text):
    assert text.startswith("earlier\n") and text.endswith("later\n"), text
    return labels_in(text[len("earlier\n"):-len("later\n")])


@pytest.mark.parametrize("target", ["/dev/stdout", "/dev/fd/1", "/proc/self/fd/1",
                                    "/proc/PID/fd/1", "link to /dev/stdout"])
@pytest.mark.parametrize("into", ["file", "pipe"])
def test_a_save_to_its_own_output_goes_into_the_stream(tmp_path, target, into):
    """The output file's path is longer than the 64 bytes the system reports for the link."""
    if target == "link to /dev/stdout":
        target = tmp_path / "out.json"
        os.symlink("/dev/stdout", target)
    if into == "pipe":
        output = child(SAVE_BETWEEN_LINES, target, stdout=subprocess.PIPE, text=True, check=True)
        assert between_lines(output.stdout) == [["A"]]
        return
    output = tmp_path / ("output-" + "o" * 64 + ".txt")
    with open(output, "w") as stream:
        opened = inode(output)
        child(SAVE_BETWEEN_LINES, target, stdout=stream, check=True)
    assert between_lines(output.read_text()) == [["A"]]
    assert inode(output) == opened


def test_a_descriptor_link_writes_into_the_open_file(tmp_path):
    """Another process's descriptor is appended to; one of this process's own that is open only
    for reading is refused."""
    path = tmp_path / ("held-" + "h" * 64 + ".txt")
    path.write_text("earlier\n")
    opened = inode(path)
    with open(path) as reading, open(path, "a") as appending:
        with pytest.raises(RuntimeError) as info:
            one_node_graph().save(f"/proc/self/fd/{reading.fileno()}")
        assert str(info.value) == CREATE_FAILED + "Bad file descriptor (os error 9)"
        assert path.read_text() == "earlier\n"
        child(SAVE_ONE_NODE, f"/proc/{os.getpid()}/fd/{appending.fileno()}", check=True)
    text = path.read_text()
    assert text.startswith("earlier\n") and labels_in(text[len("earlier\n"):]) == [["A"]]
    assert inode(path) == opened
    assert os.listdir(tmp_path) == [path.name]


# ---- a file the saver may not write ------------------------------------------------------------

# Makes a graph of one node.
ONE_NODE = """
    import sys
    from kestrin import Graph
    graph = Graph()
    graph.create_node(["A"])
"""

# Saves the graph to the last argument and prints "saved" or the error, each line in one write, so
# that the lines of two savers sharing an output never mix (print writes a line's end apart when
# the output is unbuffered).
PRINTED_SAVE = """
    try:
        graph.save(sys.argv[-1])
        sys.stdout.write("saved\\n")
    except RuntimeError as error:
        sys.stdout.write(f"{error}\\n")
"""

SAVE_AS_PRINTED = ONE_NODE + PRINTED_SAVE

# Imports and enters argv[1] while still root (the checkout and the folders above the test's may
# be closed to nobody), becomes nobody, and saves as SAVE_AS_PRINTED does to argv[2].
SAVE_AS_NOBODY = ONE_NODE + f"""
    import os
    os.chdir(sys.argv[1])
    os.setgroups([])
    os.setgid({NOBODY})
    os.setuid({NOBODY})
""" + PRINTED_SAVE


def save_as_nobody(folder, name):
    os.chmod(folder, 0o777)  # no sticky bit
    saver = child(SAVE_AS_NOBODY, folder, name, capture_output=True, text=True, check=True)
    return saver.stdout.strip()


@needs_root
@pytest.mark.parametrize("owner, group, mode, saved, mode_after", [
    (NOBODY, NOBODY, 0o444, False, 0o444),  # write-protected by its owner
    (0, 0, 0o644, False, 0o644),            # another user's, in a folder everybody may write in
    (0, 0, 0o666, True, 0o606),             # the saver's new file cannot be in root's group
    (NOBODY, NOBODY, 0o644, True, 0o644),
    (NOBODY, OTHER_GROUP, 0o640, True, 0o600),  # the saver is not in the file's group
    (NOBODY, NOBODY, 0o4755, True, 0o4755),  # the first write takes the bit away: given after it
])
def test_an_unprivileged_save_replaces_only_a_file_it_may_write(tmp_path, owner, group, mode,
                                                                saved, mode_after):
    """A group the new file cannot be in takes its permissions with it."""
    path = tmp_path / "golden.json"
    path.write_text("golden")
    os.chown(path, owner, group)
    os.chmod(path, mode)
    before = os.stat(path)
    result = save_as_nobody(tmp_path, path.name)
    after = os.stat(path)
    if saved:
        assert result == "saved"
        assert labels_in(path.read_text()) == [["A"]]
        assert (after.st_uid, after.st_gid) == (NOBODY, NOBODY)
    else:
        assert result == CREATE_FAILED + "Permission denied (os error 13)"
        assert path.read_text() == "golden"
        assert (after.st_ino, after.st_uid, after.st_gid) == (before.st_ino, owner, group)
    assert stat.S_IMODE(after.st_mode) == mode_after
    assert os.listdir(tmp_path) == ["golden.json"]


# ---- the system's protection of shared sticky folders ---------------------------------------------

PROTECTIONS = [f"/proc/sys/fs/protected_{kind}" for kind in ("symlinks", "regular", "fifos")]

# The protections belong to the whole machine, and other runs of these tests (another checkout's,
# another job's) may change them at the same time. Every run changes them only while it holds the
# flock of this file, which all share; while they are changed, the file holds the values found
# before, so that the values a run killed meanwhile left are put back by the next holder instead
# of being taken for the machine's own.
PROTECTIONS_LOCK = (pathlib.Path("/run/lock" if os.path.isdir("/run/lock") else "/tmp")
                    / "kestrin-tests-sticky-protections.lock")
PROTECTIONS_LOCK_WAIT = 600  # seconds: another run's change lasts one test


@contextlib.contextmanager
def protections_lock():
    """Holds the lock of the machine's protections while the block runs, which it is given the
    lock file's descriptor."""
    # O_NOFOLLOW: a link planted at the name is refused (and where the system protects sticky
    # folders, so is another user's file).
    record = os.open(PROTECTIONS_LOCK, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC,
                     0o600)
    try:
        given_up = time.monotonic() + PROTECTIONS_LOCK_WAIT
        while True:
            try:
                fcntl.flock(record, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() > given_up:
                    pytest.fail(f"another run held {PROTECTIONS_LOCK} for "
                                f"{PROTECTIONS_LOCK_WAIT} s")
                time.sleep(0.05)
        yield record
    finally:
        os.close(record)


def read_setting(setting):
    with open(setting) as current:
        return current.read()


def write_setting(setting, value):
    with open(setting, "w") as changed:
        changed.write(value)


@contextlib.contextmanager
def protections_at(level):
    """Sets the system's protection of links, regular files and FIFOs in sticky folders to `level`
    (0 off, 1 world-writable folders, 2 group-writable ones too; links know only 0 and 1) under
    the lock every run shares, and puts back the values found before any run changed them,
    whatever happens."""
    if os.geteuid() != 0:
        pytest.skip("setting the system's protections needs root")
    with protections_lock() as record:
        # A holder that was killed before it put its values back left them recorded.
        left = os.pread(record, 4096, 0)
        try:
            found = json.loads(left) if left else None
        except ValueError:
            found = None
        if found is None:
            try:
                found = {setting: read_setting(setting) for setting in PROTECTIONS}
            except OSError as error:
                pytest.skip(f"cannot read the protections: {error}")
            os.ftruncate(record, 0)
            os.pwrite(record, json.dumps(found).encode(), 0)
        try:
            for setting in PROTECTIONS:
                try:
                    write_setting(setting,
                                  str(min(level, 1) if setting.endswith("symlinks") else level))
                except OSError as error:
                    pytest.skip(f"cannot set {setting}: {error}")
            yield
        finally:
            for setting, value in found.items():
                if read_setting(setting) != value:
                    write_setting(setting, value)
            # Put back: nothing left to mend.
            os.ftruncate(record, 0)


@pytest.fixture
def sticky_folder_protections():
    with protections_at(1):
        yield


@pytest.fixture
def no_sticky_folder_protections():
    with protections_at(0):
        yield


def test_the_protections_a_killed_run_changed_are_put_back_by_the_next(tmp_path):
    """A run is killed while it has the protections off; the next that changes them puts back
    the values found before the killed run changed them, and leaves nothing to mend."""
    killed = child(f"""
        import os, signal, sys
        sys.path.insert(0, {str(pathlib.Path(__file__).parent)!r})
        from test_save_targets import protections_at
        with protections_at(0):
            os.kill(os.getpid(), signal.SIGKILL)
    """)
    if killed.returncode != -signal.SIGKILL:
        pytest.skip("the protections cannot be changed here")
    with protections_lock() as record:
        left = os.pread(record, 4096, 0)
        if not left:
            pytest.skip("another run took the lock first and mended them")
        before = json.loads(left)
        assert {read_setting(setting) for setting in PROTECTIONS} == {"0\n"}
    with protections_at(1):
        pass
    with protections_lock() as record:
        assert {setting: read_setting(setting) for setting in PROTECTIONS} == before
        assert os.pread(record, 4096, 0) == b""


def private_and_shared_folders(tmp_path, shared_mode=0o1777):
    """A folder only root may write, and a shared one (a world-writable sticky folder, as /tmp, by
    default)."""
    private = tmp_path / "private"
    private.mkdir()
    shared = tmp_path / "shared"
    shared.mkdir()
    os.chmod(shared, shared_mode)
    return private, shared


def plant(kind, path, victim):
    """Puts a thing of `kind` at `path`; a link names `victim` or a new file beside it."""
    if kind == "link to a file":
        os.symlink(victim, path)
    elif kind == "link to a new file":
        os.symlink(victim.parent / "new.json", path)
    elif kind == "file":
        path.write_text("planted")
    else:
        os.mkfifo(path)


def folder_state(*folders):
    """Each entry of the folders: its file, and a link's text or a regular file's."""
    def text(entry):
        if entry.is_symlink():
            return os.readlink(entry)
        return entry.read_text() if entry.is_file() else None
    return {entry: (inode(entry), text(entry)) for folder in folders for entry in folder.iterdir()}


@pytest.mark.parametrize("kind, owner, saved", [
    ("link to a file", NOBODY, False),
    ("link to a new file", NOBODY, False),
    ("file", NOBODY, False),
    ("FIFO", NOBODY, False),
    ("link to a file", 0, True),
    ("link to a new file", 0, True),
    ("file", 0, True),
    ("FIFO", 0, True),
])
def test_a_save_goes_nowhere_the_system_s_own_open_refuses(tmp_path, sticky_folder_protections,
                                                          kind, owner, saved):
    """Root saves to what another user planted in a world-writable sticky folder: the system
    refuses root's own open(path, O_WRONLY | O_CREAT) there, and the save touches nothing. The
    same things root owns are saved to."""
    private, sticky = private_and_shared_folders(tmp_path)
    victim = private / "victim.conf"
    victim.write_text("secret")
    path = sticky / "dump.json"
    plant(kind, path, victim)
    os.lchown(path, owner, owner)
    # A reader that does not wait, so that a FIFO's writer neither waits.
    reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK) if kind == "FIFO" else None
    before = folder_state(private, sticky)
    try:
        if saved:
            one_node_graph().save(str(path))
            landing = {"link to a file": victim, "link to a new file": private / "new.json",
                       "file": path}
            written = (landing[kind].read_text() if reader is None
                       else os.read(reader, 1 << 20).decode())
            assert labels_in(written) == [["A"]]
            return
        with pytest.raises(RuntimeError) as info:
            one_node_graph().save(str(path))
        assert str(info.value) == CREATE_FAILED + "Permission denied (os error 13)"
        assert folder_state(private, sticky) == before
        if reader is not None:
            assert os.read(reader, 1 << 20) == b""
    finally:
        if reader is not None:
            os.close(reader)


def make_null_device(path):
    os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))


SAVER = 12345  # a user of no other test, the saver in a user namespace of its own
USUAL_SAVER = 100000  # the saver where user namespaces map ranges of ids, as rootless containers do

# The user namespaces the saver saves in: the map of their user and group ids (lines of the first
# id inside, the first outside and how many follow) and the saver's id outside.
USER_NAMESPACES = {
    # The saver's own id alone, as root: every other owner shows as the overflow id, 65534.
    "user namespace": (f"0 {SAVER} 1", SAVER),
    # The usual map of a rootless container, which covers 65534: every owner it does not map, and
    # the user it maps there (165534), show as 65534.
    "usual map": (f"0 {USUAL_SAVER} 65536", USUAL_SAVER),
    # Ranges of which the last maps 65534 to the saver, who thus shows as the overflow id.
    "several ranges": (f"0 200000 1000\n1000 101000 1000\n65534 {USUAL_SAVER} 1", USUAL_SAVER),
}


def shown_id(id_map, outside):
    """The id that the id `outside` shows as in a namespace of `id_map`; None where it maps none."""
    for line in id_map.splitlines():
        first_inside, first_outside, count = map(int, line.split())
        if first_outside <= outside < first_outside + count:
            return first_inside + outside - first_outside
    return None


# Given the JSON list [folder, cases, user, id map] as argv[1]: in the folder, entered as root,
# saves a graph of one node to each (path, made) of the cases after asking the system whether the
# saver's own open(path, O_WRONLY | O_CREAT) would succeed there; a file that this open made behind
# a link (`made`) is removed again before the save. With a user >= 0, first becomes that user and
# enters a user namespace of its own with the id map for its user and group ids, which a helper
# that stays root writes (only a process that may set any id here may write a map of more than
# its own id). A FIFO gets a reader that does not wait, so that neither the open nor the save
# waits. Prints a JSON list: per case, what the system's open said ("opened" or the error's name),
# the save's result ("saved" or the error), and what a FIFO's reader got.
JUDGED_SAVES = ONE_NODE + """
    import ctypes, errno, json, os, stat
    folder, cases, user, id_map = json.loads(sys.argv[1])
    os.chdir(folder)
    if user >= 0:
        unshared, told = os.pipe()
        helper = os.fork()
        if helper == 0:
            os.close(told)
            if os.read(unshared, 1):
                for name in ("uid_map", "gid_map"):
                    with open(f"/proc/{os.getppid()}/{name}", "w") as setting:
                        setting.write(id_map)
            os._exit(0)
        os.close(unshared)
        os.setgroups([])
        os.setgid(user)
        os.setuid(user)
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(4, 1, 0, 0, 0)  # PR_SET_DUMPABLE: its own /proc/self, which the uid change took
        if libc.unshare(0x10000000) != 0:  # CLONE_NEWUSER
            print(json.dumps("no user namespace: " + os.strerror(ctypes.get_errno())))
            sys.exit()
        os.write(told, b"!")
        if os.waitpid(helper, 0)[1] != 0:
            sys.exit("the id maps were not written")
    results = []
    for path, made in cases:
        reader = (os.open(path, os.O_RDONLY | os.O_NONBLOCK)
                  if stat.S_ISFIFO(os.lstat(path).st_mode) else None)
        try:
            os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_NONBLOCK))
            system = "opened"
        except OSError as error:
            system = errno.errorcode[error.errno]
        if made is not None and os.path.lexists(made):
            os.unlink(made)
        try:
            graph.save(path)
            saved = "saved"
        except RuntimeError as error:
            saved = str(error)
        read = "" if reader is None else os.read(reader, 1 << 20).decode()
        results.append([system, saved, read])
    print(json.dumps(results))
"""

ENTRY_KINDS = ("file", "FIFO", "character device", "link to a file", "link to a new file")


def judged_cases(tmp_path, saver, owner_pairs):
    """Makes a folder per kind of entry, folder mode and (entry owner, folder owner) pair, with
    the entry g.json in it; a link leads into the saver's own folder mine/. Returns the cases as
    (case, path, made) with paths relative to `tmp_path`."""
    mine = tmp_path / "mine"
    mine.mkdir()
    os.chown(mine, saver, saver)
    os.chmod(tmp_path, 0o755)
    cases = []
    for kind in ENTRY_KINDS:
        for folder_mode in (0o1777, 0o1775, 0o0777):
            for owner, folder_owner in owner_pairs:
                case = (kind, folder_mode, owner, folder_owner)
                name = f"{kind.replace(' ', '-')}-{folder_mode:o}-{owner}-{folder_owner}"
                folder = tmp_path / name
                folder.mkdir()
                path = folder / "g.json"
                made = None
                if kind == "file":
                    path.write_text("old")
                    os.chmod(path, 0o666)
                elif kind == "FIFO":
                    os.mkfifo(path, 0o666)
                    os.chmod(path, 0o666)
                elif kind == "character device":
                    make_null_device(path)
                else:
                    destination = mine / (name + ".json")
                    if kind == "link to a file":
                        destination.write_text("old")
                        os.chown(destination, saver, saver)
                    else:
                        made = f"mine/{destination.name}"
                    os.symlink(f"../mine/{destination.name}", path)
                os.lchown(path, owner, owner)
                # The saver's group may write a group-writable folder: every folder can take the
                # saver's new file, so only the judgement of the entry decides.
                os.chown(folder, folder_owner, saver)
                os.chmod(folder, folder_mode)
                cases.append((case, f"{name}/g.json", made))
    return cases


def written_text(tmp_path, case, path, read):
    """What a case's entry, or the file behind its link, holds after the save."""
    kind = case[0]
    if kind == "FIFO":
        return read
    if kind == "character device":
        return None
    if kind == "file":
        return (tmp_path / path).read_text()
    behind = tmp_path / "mine" / (path.split("/")[0] + ".json")
    return behind.read_text() if behind.exists() else None


REFUSED = CREATE_FAILED + "Permission denied (os error 13)"
NOT_PERMITTED = CREATE_FAILED + "Operation not permitted (os error 1)"


@pytest.mark.parametrize("where", ["here", *USER_NAMESPACES, "hidden settings"])
@pytest.mark.parametrize("level", [0, 1, 2])
def test_a_sticky_folder_s_entry_is_refused_exactly_where_the_system_s_creating_open_is(
        tmp_path, level, where):
    """The saver saves to a file, a FIFO, a character device and links to a file and to a new
    one, in sticky and other folders, owned by others, by the folder's owner or by the saver, at
    each level of the system's protections: root itself ("here"); a user who is root in a user
    namespace of its own, where every other owner shows as the overflow id; in the usual map of a
    rootless container, where the owners it cannot map and one it maps show as that id; in a map
    of several ranges where the saver itself shows as it; and root where /proc/sys is hidden, so
    that the settings cannot be read. The save is refused wherever the system refuses the saver's
    own open(path, O_WRONLY | O_CREAT) and otherwise written, but for these, refused whatever the
    system says: another user's link in a world-writable sticky folder (an owner shown as the
    overflow id is another user, whoever it is), and where the settings are hidden, what the
    strictest level refuses. An owner shown as the overflow id who is the saver or the folder's
    owner is so unknown to the save, which may refuse where the system does not; and replacing a
    file in a namespace needs the rename that a sticky folder keeps to the file's and the folder's
    owners, and to a saver with the right over a file whose owner it maps."""
    if where in USER_NAMESPACES:
        id_map, saver = USER_NAMESPACES[where]
        shown = functools.partial(shown_id, id_map)
        known = lambda uid: shown(uid) not in (None, NOBODY)  # noqa: E731
        owner_pairs = ((NOBODY, 0), (NOBODY, NOBODY), (saver, 0), (0, saver))
        if where != "user namespace":
            # Another mapped user's entry in their folder; one shown as the overflow id beside one
            # the map leaves out, and in their own folder.
            owner_pairs += ((101000, 101000), (165534, 0), (165534, 165534), (saver, saver))
    else:
        id_map, saver = "", 0
        shown, known = (lambda uid: uid), (lambda uid: True)
        owner_pairs = ((NOBODY, 0), (NOBODY, NOBODY), (0, NOBODY))
    cases = judged_cases(tmp_path, saver, owner_pairs)
    argument = json.dumps([str(tmp_path), [[path, made] for _, path, made in cases],
                           saver if saver else -1, id_map])
    with protections_at(level):
        if where == "hidden settings":
            printed = in_a_mount_namespace("mount -t tmpfs none /proc/sys",
                                           (JUDGED_SAVES, argument))
        else:
            ran = child(JUDGED_SAVES, argument, capture_output=True, text=True)
            assert ran.returncode == 0, ran.stderr
            printed = ran.stdout
    results = json.loads(printed)
    if isinstance(results, str):
        pytest.skip(results)
    for (case, path, _), (system, saved, read) in zip(cases, results):
        kind, folder_mode, owner, folder_owner = case
        owner_may = known(owner) and owner in (saver, folder_owner)
        shared = folder_mode & 0o1002 == 0o1002
        refused = saved != "saved"
        if system == "EACCES" or (kind.startswith("link") and shared and not owner_may):
            assert saved == REFUSED, case
        elif where == "hidden settings" and level < 2:
            assert saved in ("saved", REFUSED), case  # as the strictest level judges
        elif owner in (saver, folder_owner) and not known(owner):
            assert saved in ("saved", REFUSED, NOT_PERMITTED), case
        elif (where in USER_NAMESPACES and kind == "file" and folder_mode & 0o1000
              and saver not in (owner, folder_owner) and shown(owner) is None):
            assert saved == NOT_PERMITTED, case
        else:
            assert (system, saved) == ("opened", "saved"), case
        written = written_text(tmp_path, case, path, read)
        if kind != "character device":
            assert (written in ("old", "", None)) == refused, case
# ---- extended attributes and the ACL ------------------------------------------------------------

ACL_USER_OBJ, ACL_USER, ACL_GROUP_OBJ, ACL_MASK, ACL_OTHER = 0x01, 0x02, 0x04, 0x10, 0x20
NO_ID = 0xFFFFFFFF


def acl(*entries):
    """The system's form of a POSIX ACL: version 2, then (tag, permissions, id) per entry."""
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *entry) for entry in entries)


# Owner read and write, nobody read, group read, others nothing: mode 0640 with a named user.
NOBODY_MAY_READ = acl((ACL_USER_OBJ, 6, NO_ID), (ACL_USER, 4, NOBODY), (ACL_GROUP_OBJ, 4, NO_ID),
                      (ACL_MASK, 4, NO_ID), (ACL_OTHER, 0, NO_ID))


def set_attributes(path, attributes):
    try:
        for name, value in attributes.items():
            os.setxattr(path, name, value)
    except OSError as error:
        if error.errno in (errno.ENOTSUP, errno.EOPNOTSUPP):
            pytest.skip(f"the file system has no {name} attributes")
        raise


def attributes_of(path):
    return {name: os.getxattr(path, name) for name in os.listxattr(path)}


def test_the_acl_and_the_extended_attributes_stay(tmp_path):
    path = tmp_path / "g.json"
    Graph().save(str(path))
    set_attributes(path, {"user.origin": b"golden", "user.empty": b"",
                          "system.posix_acl_access": NOBODY_MAY_READ})
    before = attributes_of(path), os.stat(path).st_mode
    one_node_graph().save(str(path))
    assert (attributes_of(path), os.stat(path).st_mode) == before
    assert labels_in(path.read_text()) == [["A"]]


def test_no_acl_from_the_folder_s_default_where_the_replaced_file_had_none(tmp_path):
    set_attributes(tmp_path, {"system.posix_acl_default": acl(
        (ACL_USER_OBJ, 7, NO_ID), (ACL_USER, 6, NOBODY), (ACL_GROUP_OBJ, 5, NO_ID),
        (ACL_MASK, 7, NO_ID), (ACL_OTHER, 5, NO_ID))})
    path = tmp_path / "g.json"
    Graph().save(str(path))
    os.removexattr(path, "system.posix_acl_access")
    os.chmod(path, 0o644)
    one_node_graph().save(str(path))
    assert "system.posix_acl_access" not in os.listxattr(path)
    assert os.stat(path).st_mode & 0o7777 == 0o644


@needs_root
def test_an_attribute_the_saver_cannot_give_refuses_the_save(tmp_path):
    """Only a privileged process may set a security attribute that no security module owns."""
    path = tmp_path / "g.json"
    path.write_text("golden")
    os.chown(path, NOBODY, NOBODY)
    set_attributes(path, {"security.kestrin_test": b"kept"})
    assert save_as_nobody(tmp_path, path.name) == (
        CREATE_FAILED + "cannot keep the attribute security.kestrin_test: "
        "Operation not permitted (os error 1)")
    assert path.read_text() == "golden"
    assert attributes_of(path) == {"security.kestrin_test": b"kept"}
    assert os.listdir(tmp_path) == ["g.json"]


# ---- the replacement outlasts a crash ------------------------------------------------------------


@pytest.mark.skipif(shutil.which("strace") is None, reason="needs strace to see the system calls")
def test_the_folder_is_synced_after_the_rename(tmp_path):
    folder = tmp_path / "data"
    folder.mkdir()
    path = folder / "g.json"
    trace = tmp_path / "trace.txt"
    # -y shows the file each descriptor is open as.
    traced = subprocess.run(
        ["strace", "-f", "-qq", "-y", "-o", trace, "-e", "trace=fsync,rename,renameat,renameat2",
         sys.executable, "-c", textwrap.dedent(SAVE_ONE_NODE), path],
        capture_output=True, text=True, timeout=60)
    if traced.returncode != 0 and not path.exists():
        pytest.skip(f"strace cannot trace here: {traced.stderr.strip()}")
    calls = trace.read_text().splitlines()
    [renamed] = [k for k, call in enumerate(calls)
                 if re.search(r'rename\w*\(.*[/"]g\.json"', call) and call.endswith("= 0")]
    assert any(re.search(rf"fsync\(\d+<{re.escape(str(folder))}>\)\s*= 0$", call)
               for call in calls[renamed + 1:])


# ---- another process's steps between two of the save's own ------------------------------------


@pytest.fixture(scope="module")
def compiled(tmp_path_factory):
    """Compiles C source into a file: (name, source, *options) -> its path."""
    compiler = shutil.which("cc")
    if compiler is None:
        pytest.skip("needs a C compiler")
    folder = tmp_path_factory.mktemp("compiled")

    def compile_source(name, source, *options):
        (folder / (name + ".c")).write_text(source)
        subprocess.run([compiler, "-O2", "-o", folder / name, folder / (name + ".c"), *options],
                       check=True)
        return folder / name

    return compile_source


@pytest.fixture(scope="module")
def interleave_library(compiled):
    """The library that puts another process's steps between a process's own system calls
    (interleave.c), compiled."""
    source = (pathlib.Path(__file__).parent / "interleave.c").read_text()
    return compiled("interleave.so", source, "-shared", "-fPIC", "-ldl")


@pytest.fixture(scope="module")
def interleaving(interleave_library):
    """The variables that make a process take `steps` between its own system calls (interleave.c):
    steps -> the variables."""

    def variables(steps):
        # No byte code is written, so that no open for writing is Python's own.
        return {"LD_PRELOAD": str(interleave_library), "INTERLEAVE_STEPS": steps,
                "PYTHONDONTWRITEBYTECODE": "1"}

    return variables


@pytest.fixture(scope="module")
def interleave(interleaving):
    """A function that runs a save of one node to a path with another process's steps put between
    the save's own system calls: (path, steps) -> the saver's exit status and output, "saved" or
    the error."""

    def save(path, steps):
        environment = dict(os.environ, INTERLEAVE_PATH=str(path), **interleaving(steps))
        saver = child(SAVE_AS_PRINTED, path, env=environment, capture_output=True, text=True)
        return saver.returncode, saver.stdout.strip()

    return save


@needs_root
@pytest.mark.parametrize("folder_mode, owner, saved", [
    (0o1777, NOBODY, False),  # another user's link in a shared sticky folder
    (0o1777, 0, True),        # the saver's own
    (0o777, NOBODY, True),    # outside sticky folders, whoever may write the folder made it
])
def test_a_link_made_after_the_system_found_nothing_is_followed_only_where_it_would_be(
        tmp_path, sticky_folder_protections, interleave, folder_mode, owner, saved):
    """The link appears between the system's look at the path, which found nothing, and the save's
    own: another user's link in a sticky folder must not decide where root makes a file."""
    private, shared = private_and_shared_folders(tmp_path, folder_mode)
    path = shared / "new.json"
    result = interleave(path, f"look symlink {owner} {private / 'owned.json'}")
    if saved:
        assert result == (0, "saved")
        assert labels_in((private / "owned.json").read_text()) == [["A"]]
    else:
        assert result == (0, CREATE_FAILED + "Permission denied (os error 13)")
        assert os.listdir(private) == []
    assert os.readlink(path) == str(private / "owned.json")


# Once the link is seen, root keeps saving to a new name in a shared sticky folder, removing it
# after each save, while nobody keeps making and removing a link at that name to a name in a
# folder only root may write.
FLIPPED_SAVES = """
    import os, sys, time
    from kestrin import Graph
    graph = Graph()
    graph.create_node(["N"])
    target, private = sys.argv[1], sys.argv[2]
    started = time.monotonic()
    while not os.path.lexists(target) and time.monotonic() < started + 10:
        pass
    for _ in range(2000):
        try:
            graph.save(target)
        except RuntimeError:
            pass
        try:
            os.unlink(target)
        except OSError:
            pass
        if os.listdir(private):
            print("created", os.listdir(private))
            break
"""

# In the folder argv[1], as the user argv[4], makes a link named argv[3] with the text argv[2]
# and removes it, again and again.
LINK_FLIPPER = r"""
#include <grp.h>
#include <stdlib.h>
#include <unistd.h>
int main(int argc, char** argv) {
  const gid_t user = (gid_t)atoi(argv[4]);
  if (argc != 5 || chdir(argv[1]) != 0 || setgroups(0, NULL) || setgid(user) || setuid(user)) {
    return 1;
  }
  for (;;) {
    symlink(argv[2], argv[3]);
    unlink(argv[3]);
  }
}
"""


@needs_root
def test_a_link_flipping_at_a_new_target_s_name_never_places_root_s_file(
        tmp_path, sticky_folder_protections, compiled):
    private, sticky = private_and_shared_folders(tmp_path)
    target = sticky / "new.json"
    flipper = subprocess.Popen([compiled("flipper", LINK_FLIPPER), sticky,
                                private / "owned.json", target.name, str(NOBODY)])
    try:
        saver = child(FLIPPED_SAVES, target, private, capture_output=True, text=True, check=True)
        assert flipper.poll() is None, "the link flipper stopped"
    finally:
        flipper.kill()
        flipper.wait()
    assert saver.stdout == ""
    assert os.listdir(private) == []


def test_a_link_that_turns_into_a_file_while_it_is_read_is_saved_as_the_system_resolved(
        tmp_path, interleave):
    """The same user switches the target from a link to a regular file while the save reads the
    link: the save writes the file the system resolved through the link, as it would have before
    the switch, and leaves the file switched in alone."""
    (tmp_path / "real.json").write_text("real")
    path = tmp_path / "g.json"
    os.symlink("real.json", path)
    (tmp_path / "file.json").write_text("file")
    assert interleave(path, f"readlink rename {tmp_path / 'file.json'}") == (0, "saved")
    assert labels_in((tmp_path / "real.json").read_text()) == [["A"]]
    assert not path.is_symlink() and path.read_text() == "file"


@pytest.mark.parametrize("change", ["unlink", "rename"])
def test_the_check_open_makes_and_removes_nothing(tmp_path, interleave, change):
    """Another process removes the target, or renames a new empty file of the same user onto its
    name, just before the open that checks the target may be written. That open opens the file
    the save found, neither making a file in its place nor taking the new one for its own: the
    save goes on without looking again (where it would die) and its rename is the only change at
    the name."""
    path = tmp_path / "g.json"
    path.write_text("old")
    fresh = tmp_path / "fresh.json"
    fresh.touch()
    action = "unlink" if change == "unlink" else f"rename {fresh}"
    assert interleave(path, f"check {action}; look exit") == (0, "saved")
    assert labels_in(path.read_text()) == [["A"]]
    assert sorted(os.listdir(tmp_path)) == (["fresh.json", "g.json"] if change == "unlink"
                                            else ["g.json"])


def test_the_check_open_never_opens_a_fifo_switched_in(tmp_path, interleave):
    """A FIFO the same user renames onto the target's name just before the check open is never
    opened, so its reader sees no writer come and go; the save replaces the name."""
    path = tmp_path / "g.json"
    path.write_text("old")
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        assert interleave(path, f"check rename {fifo}") == (0, "saved")
        watch = select.poll()
        watch.register(reader, select.POLLIN)
        assert watch.poll(0) == []  # a writer that came and went would show as a hang-up
    finally:
        os.close(reader)
    assert labels_in(path.read_text()) == [["A"]]


@needs_root
def test_a_link_exchanged_in_before_the_check_open_is_not_followed(
        tmp_path, no_sticky_folder_protections, interleave):
    """With the system's protections off, another user's file in a shared sticky folder is
    replaced with their dangling link into a folder only root may write, between root's look at
    the file and the check open: nothing is made behind the link, now or on the next save."""
    private, sticky = private_and_shared_folders(tmp_path)
    path = sticky / "x.json"
    path.write_text("theirs")
    os.chown(path, NOBODY, NOBODY)
    link = sticky / "y.json"
    os.symlink(private / "owned.json", link)
    os.lchown(link, NOBODY, NOBODY)
    assert interleave(path, f"check rename {link}") == (0, "saved")
    assert os.listdir(private) == []
    assert not path.is_symlink() and labels_in(path.read_text()) == [["A"]]


@needs_root
@pytest.mark.parametrize("kind", ["file", "FIFO"])
@pytest.mark.parametrize("level", [1, 0])
def test_another_user_s_link_at_a_found_target_is_not_followed(tmp_path, interleave, level,
                                                               kind):
    """Another user keeps their file or FIFO in a shared sticky folder, a hard link of it in their
    own folder, and a link to that beside it. With the system's protections on, the system refuses
    root's open of theirs there, and the link, exchanged in just after the system's look at the
    path, is not followed either: the dump never lands in their own folder, where no sticky folder
    protects it. With the protections off, their link stands at the name from the start and is not
    followed, whatever the system would do."""
    private, shared = private_and_shared_folders(tmp_path)
    os.chown(private, NOBODY, NOBODY)
    path = shared / "x.json"
    plant(kind, path, None)
    os.chown(path, NOBODY, NOBODY)
    os.link(path, private / "x.json")
    link = shared / "link"
    os.symlink(private / "x.json", link)
    os.lchown(link, NOBODY, NOBODY)
    before = folder_state(private)
    reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK) if kind == "FIFO" else None
    try:
        with protections_at(level):
            if level == 0:
                os.rename(link, path)
            assert interleave(path, f"look rename {link}") == (0, REFUSED)
        if reader is not None:
            assert os.read(reader, 1 << 20) == b""
    finally:
        if reader is not None:
            os.close(reader)
    assert folder_state(private) == before


@pytest.mark.parametrize("name", ["closed", "next"])
def test_a_descriptor_that_is_not_open_does_not_exist(name):
    """The lowest descriptor number that is not open is the one the save's own opens take."""
    script = """
        import os, sys
        from kestrin import Graph
        free = os.dup(0)
        os.close(free)
        number = free if sys.argv[1] == "closed" else free + 1
        try:
            Graph().save(f"/proc/self/fd/{number}")
        except RuntimeError as error:
            print(error)
    """
    saver = child(script, name, capture_output=True, text=True, check=True)
    assert saver.stdout.strip() == CREATE_FAILED + "No such file or directory (os error 2)"


def open_socket():
    mine, peer = socket.socketpair()
    return mine, peer


def open_event_counter():
    if not hasattr(os, "eventfd"):
        pytest.skip("needs os.eventfd")
    counter = os.eventfd(0)
    return os.fdopen(counter, "rb", buffering=0), None


def open_block_device(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("opening a block device needs root")
    device = tmp_path / "loop"
    os.mknod(device, stat.S_IFBLK | 0o600, os.makedev(7, 0))
    try:
        return open(device, "r+b", buffering=0), None
    except OSError as error:
        pytest.skip(f"cannot open a loop device here: {error}")


@pytest.mark.parametrize("make, kind", [
    (lambda tmp_path: open_socket(), "a socket"),
    (lambda tmp_path: open_event_counter(), "a file of an unknown kind"),
    (open_block_device, "a block device"),
])
def test_an_own_descriptor_is_judged_by_its_kind_as_a_path_is(tmp_path, make, kind):
    """Nothing is written: a socket's peer reads nothing."""
    held, peer = make(tmp_path)
    try:
        for path in (f"/proc/self/fd/{held.fileno()}", f"/dev/fd/{held.fileno()}"):
            with pytest.raises(RuntimeError) as info:
                one_node_graph().save(path)
            assert str(info.value) == CREATE_FAILED + f"the target is {kind}, not a regular file"
        if peer is not None:
            peer.setblocking(False)
            with pytest.raises(BlockingIOError):
                peer.recv(1)
    finally:
        held.close()
        if peer is not None:
            peer.close()


FS_IOC_GETFLAGS, FS_IOC_SETFLAGS, FS_APPEND_FL = 0x80086601, 0x40086602, 0x20


@needs_root
@pytest.mark.parametrize("existing", [True, False])
def test_an_append_only_folder_is_refused_before_anything_is_made(tmp_path, existing):
    folder = tmp_path / "log"
    folder.mkdir()
    path = folder / "g.json"
    if existing:
        path.write_text("old")
    descriptor = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        flags = struct.unpack("i", fcntl.ioctl(descriptor, FS_IOC_GETFLAGS, b"\0" * 4))[0]
        fcntl.ioctl(descriptor, FS_IOC_SETFLAGS, struct.pack("i", flags | FS_APPEND_FL))
    except OSError as error:
        os.close(descriptor)
        pytest.skip(f"the file system cannot make a folder append-only: {error}")
    try:
        for _ in range(3):
            with pytest.raises(RuntimeError) as info:
                one_node_graph().save(str(path))
            assert str(info.value) == (CREATE_FAILED + "the target's folder is append-only, "
                                       "so no file in it can be replaced")
        assert os.listdir(folder) == (["g.json"] if existing else [])
    finally:
        fcntl.ioctl(descriptor, FS_IOC_SETFLAGS, struct.pack("i", flags))
        os.close(descriptor)
    if existing:
        assert path.read_text() == "old"


@needs_root
def test_root_s_save_keeps_the_file_capabilities(tmp_path):
    """The system takes file capabilities away on a file's first write: they are given after."""
    path = tmp_path / "g.json"
    path.write_text("OLD")
    capabilities = bytes.fromhex("0100000200200000000000000000000000000000")
    set_attributes(path, {"security.capability": capabilities})
    one_node_graph().save(str(path))
    assert labels_in(path.read_text()) == [["A"]]
    assert attributes_of(path) == {"security.capability": capabilities}


def in_a_mount_namespace(mount, *scripts, environment=None):
    """Runs the shell command `mount`, then each (Python script, *arguments) of `scripts` in turn,
    with `environment` added to theirs, in a mount namespace of their own. Returns what the scripts
    printed."""
    if shutil.which("unshare") is None or shutil.which("mount") is None:
        pytest.skip("needs unshare and mount")
    added = " ".join(shlex.quote(f"{name}={value}") for name, value in (environment or {}).items())
    runs = "; ".join(f"env {added} {shlex.quote(sys.executable)} "
                     f"-c {shlex.quote(textwrap.dedent(script))} "
                     + " ".join(shlex.quote(str(argument)) for argument in arguments)
                     for script, *arguments in scripts)
    ran = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                          f"{mount} || exit 99; {runs}"],
                         capture_output=True, text=True, timeout=60)
    if ran.returncode == 99:
        pytest.skip(f"cannot mount in a mount namespace here: {ran.stderr.strip()}")
    assert ran.returncode == 0, ran.stderr
    return ran.stdout


@needs_root
def test_without_proc_an_existing_target_is_refused_and_kept(tmp_path):
    """An existing target is opened through /proc/self/fd; a new one needs no /proc."""
    path = tmp_path / "g.json"
    path.write_text("old")
    printed = in_a_mount_namespace("mount -t tmpfs none /proc", (SAVE_AS_PRINTED, path),
                                   (SAVE_AS_PRINTED, tmp_path / "new.json"))
    assert printed.splitlines() == [
        CREATE_FAILED + "the target is opened through /proc/self/fd, which is not there", "saved"]
    assert path.read_text() == "old"
    assert labels_in((tmp_path / "new.json").read_text()) == [["A"]]
