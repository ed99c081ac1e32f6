"""Saving into a regular file that is a mount point of its own, as a single file bound into a
container is: its entry cannot be renamed over, so the whole dump is written into a temporary file
first and then copied into the file where it is, under the file's lock, which a load of it takes
too. Each case binds its file in a mount namespace of its own and needs root."""

import contextlib
import fcntl
import os
import shlex
import signal
import subprocess
import sys
import textwrap

import pytest

from test_save_targets import (NOBODY, ONE_NODE, PRINTED_SAVE, SAVE_AS_NOBODY, SAVE_AS_PRINTED,
                               SAVE_ONE_NODE, child, compiled, in_a_mount_namespace,
                               interleave_library, interleaving, labels_in, needs_root,
                               one_node_graph)

pytestmark = needs_root

# Loads the graph of the last argument and prints the labels of its nodes, each once, or the error.
LOAD_AS_PRINTED = """
    import sys
    from kestrin import Graph
    try:
        graph = Graph.load(sys.argv[-1])
        print(sorted({label for row in graph.execute("MATCH (n) RETURN labels(n) AS labels")
                      for label in row["labels"]}))
    except RuntimeError as error:
        print(error)
"""


def save_over_a_bound_file(tmp_path, script, environment=None, source_text="SRC" * 1000):
    """Runs `script`, which saves to or loads argv[1], where the file source.json (`source_text`)
    is bound over target.json ("OLD" * 1000), as a container's single file volume is, with
    `environment` added to its own. Returns what the script printed."""
    target = tmp_path / "target.json"
    target.write_text("OLD" * 1000)
    source = tmp_path / "source.json"
    source.write_text(source_text)
    printed = in_a_mount_namespace(f"mount --bind {source} {target}", (script, target),
                                   environment=environment)
    assert target.read_text() == "OLD" * 1000
    assert sorted(os.listdir(tmp_path)) == ["source.json", "target.json"]
    return printed


def test_a_file_bound_over_the_target_is_written_in_place(tmp_path):
    """Its entry cannot be renamed over, so the whole text is copied into the file where it is."""
    save_over_a_bound_file(tmp_path, SAVE_ONE_NODE)
    assert labels_in((tmp_path / "source.json").read_text()) == [["A"]]


def test_a_save_refused_while_written_leaves_a_bound_file_as_it_was(tmp_path):
    """The value is found too deeply nested for the file only as it is written."""
    script = ONE_NODE + """
    graph.execute("CREATE (:N {v: " + "[" * 70 + "1" + "]" * 70 + "})")
""" + PRINTED_SAVE
    assert "nested more than 127 levels deep" in save_over_a_bound_file(tmp_path, script)
    assert (tmp_path / "source.json").read_text() == "SRC" * 1000


# ---- saves into one bound file, one at a time ----------------------------------------------------


# Saves a graph of two nodes to the last argument, as SAVE_AS_PRINTED does one node.
SAVE_TWO_NODES_AS_PRINTED = ONE_NODE + """
    graph.create_node(["B"])
""" + PRINTED_SAVE


def test_a_save_into_a_bound_file_waits_for_the_one_copying_into_it(tmp_path, interleaving):
    """The second save runs when the first is about to copy its text: without the lock it would
    empty the file and copy its longer text, which the first then writes over only in part."""
    second = (f"INTERLEAVE_STEPS='lock ready' {shlex.quote(sys.executable)} "
              f"-c {shlex.quote(textwrap.dedent(SAVE_TWO_NODES_AS_PRINTED))} "
              f"{tmp_path / 'target.json'}")
    printed = save_over_a_bound_file(tmp_path, SAVE_AS_PRINTED,
                                     interleaving(f"sendfile run {second}"))
    assert printed.split() == ["saved", "saved"]
    assert labels_in((tmp_path / "source.json").read_text()) == [["A"], ["B"]]


def save_nodes(count, label="A"):
    """A script that saves a graph of `count` nodes labelled `label` (about 250 bytes each in the
    file) to the last argument, as SAVE_AS_PRINTED does."""
    return f"""
    import sys
    from kestrin import Graph
    graph = Graph()
    graph.bulk_create_nodes([([{label!r}], {{"text": "x" * 100}})] * {count})
""" + PRINTED_SAVE


def bound_dump_of_a(tmp_path):
    """A dump of 2,000 nodes labelled A in source.json, and the empty target.json that the tests
    bind it over: (source, target)."""
    source = tmp_path / "source.json"
    child(save_nodes(2000, "A"), source, check=True)
    target = tmp_path / "target.json"
    target.touch()
    return source, target


def runner(tmp_path, name, script, path, steps=""):
    """Writes NAME.sh, which runs the Python `script` on `path` taking the interleaving `steps`,
    its output into NAME.out (read with `output`); returns the command that runs it, for a step's
    "run". A process that a step starts runs from a script of its own, so that its steps are not
    taken for the starter's."""
    (tmp_path / f"{name}.sh").write_text(
        f"INTERLEAVE_STEPS={shlex.quote(steps)} {shlex.quote(sys.executable)} "
        f"-c {shlex.quote(textwrap.dedent(script))} {path} >{tmp_path / f'{name}.out'}\n")
    return f"sh {tmp_path / f'{name}.sh'}"


def output(tmp_path, name):
    return (tmp_path / f"{name}.out").read_text()


def run_bound(source, target, script, path, steps, interleaving):
    """Runs `script` on `path` with `target` a mount point of `source`, taking the interleaving
    `steps` with `target` the file watched; what it printed."""
    return in_a_mount_namespace(f"mount --bind {source} {target}", (script, path),
                                environment=dict(interleaving(steps), INTERLEAVE_PATH=target))


@pytest.mark.parametrize("name", ["mount point", "source"])
@pytest.mark.parametrize("first, step, loaded", [
    # The load's first read of the file starts the save: without the lock the load would read on
    # in the new text and return nodes of both saves, a graph never saved.
    ("load", "read", "['A']"),
    # The save is about to copy when the load starts: without the lock the load would read the old
    # text while the save holds the file.
    ("save", "sendfile", "['B']"),
])
def test_a_load_of_a_bound_file_reads_one_whole_save(tmp_path, interleaving, name, first, step,
                                                     loaded):
    """A save through the mount point copies a dump of nodes labelled B over one, as long, of
    nodes labelled A, while a load reads the file, through the mount point or through the bind's
    source, the file's name outside the container; the one started second goes on once it waits
    for the file's lock. The load gets one of the two graphs whole."""
    source, target = bound_dump_of_a(tmp_path)
    scripts = {"load": LOAD_AS_PRINTED, "save": save_nodes(2000, "B")}
    paths = {"load": target if name == "mount point" else source, "save": target}
    second, = set(scripts) - {first}
    started = runner(tmp_path, second, scripts[second], paths[second], "lock ready")
    printed = {first: run_bound(source, target, scripts[first], paths[first],
                                f"{step} run {started}", interleaving),
               second: output(tmp_path, second)}
    assert printed == {"load": loaded + "\n", "save": "saved\n"}
    assert labels_in(source.read_text()) == [["B"]] * 2000


def test_a_load_that_comes_while_a_save_waits_waits_behind_it(tmp_path, interleaving):
    """A load of A is reading when a save of B comes and waits for it; a second load comes while
    the save waits. Were it to read beside the first, loads that follow each other could keep the
    save out for good: it waits behind the save and gets B."""
    source, target = bound_dump_of_a(tmp_path)
    # The second load goes on once it waits; the save, once the second load waits, lets the first
    # go on at its next try.
    second_load = runner(tmp_path, "second_load", LOAD_AS_PRINTED, target, "lock ready")
    save = runner(tmp_path, "save", save_nodes(2000, "B"), target,
                  f"lock run {second_load}; lock ready")
    first_load = run_bound(source, target, LOAD_AS_PRINTED, target, f"read run {save}",
                           interleaving)
    assert [first_load, output(tmp_path, "save"), output(tmp_path, "second_load")] == [
        "['A']\n", "saved\n", "['B']\n"]


# Runs CALL on the path argv[1] and prints "done", or "interrupted" when a Ctrl-C stops it.
STOPPED_BY_CTRL_C = """
    import signal, sys
    signal.signal(signal.SIGINT, signal.default_int_handler)
    from kestrin import Graph
    try:
        CALL(sys.argv[1])
        print("done")
    except KeyboardInterrupt:
        print("interrupted")
"""


@contextlib.contextmanager
def held_by_another_process(path, lock, mode):
    """Holds `lock` (fcntl.flock or fcntl.lockf) of the whole file `path` in `mode` in a process of
    its own while the block runs, which it is given. (A record lock of the test's own process would
    go whenever the test closes a descriptor of the file.)"""
    holder = subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(f"""
            import fcntl, sys
            with open(sys.argv[1], "r+") as held:
                fcntl.{lock.__name__}(held, {mode})
                print("held", flush=True)
                sys.stdin.read()
         """), path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "held\n"
        yield holder
    finally:
        holder.stdin.close()
        holder.wait(timeout=10)


@pytest.mark.parametrize("call", ["Graph().save", "Graph.load"], ids=["save", "load"])
def test_ctrl_c_stops_a_wait_for_a_bound_file_s_lock(tmp_path, interleaving, call):
    """Another process holds a lock of the whole file; the Ctrl-C comes once the call has found it
    held."""
    source = tmp_path / "source.json"
    source.touch()
    with held_by_another_process(source, fcntl.lockf, fcntl.LOCK_EX):
        printed = save_over_a_bound_file(tmp_path, STOPPED_BY_CTRL_C.replace("CALL", call),
                                         interleaving("lock run kill -INT $PPID"))
    assert printed == "interrupted\n"
    assert source.read_text() == "SRC" * 1000


LOCK_HELD = "the file stayed locked for 30 s: Resource temporarily unavailable (os error 11)"
SAVE_LOCK_HELD = "Failed to save graph: Internal error: Failed to serialize graph dump: " + LOCK_HELD
LOAD_LOCK_HELD = "Failed to load graph: Internal error: Failed to open file: " + LOCK_HELD
UNFINISHED = ("Failed to load graph: Internal error: Failed to deserialize graph dump: the file "
              "holds a save that did not finish")


@pytest.fixture(scope="module")
def one_node_dump(tmp_path_factory):
    """The text of a dump of one node labelled A."""
    path = tmp_path_factory.mktemp("dump") / "dump.json"
    one_node_graph().save(str(path))
    return path.read_text()


@pytest.mark.parametrize("script, lock, held, printed", [
    # A reader that keeps the file whole while it reads, as `lockf` lets another program do.
    (SAVE_AS_PRINTED, fcntl.lockf, fcntl.LOCK_SH, SAVE_LOCK_HELD),
    (LOAD_AS_PRINTED, fcntl.lockf, fcntl.LOCK_EX, LOAD_LOCK_HELD),
    # Loads share the lock.
    (LOAD_AS_PRINTED, fcntl.lockf, fcntl.LOCK_SH, "['A']"),
    # What `flock file sleep 100` does: nothing to kestrin, whose lock is of another kind.
    (SAVE_AS_PRINTED, fcntl.flock, fcntl.LOCK_EX, "saved"),
    (LOAD_AS_PRINTED, fcntl.flock, fcntl.LOCK_EX, "['A']"),
], ids=["save beside lockf", "load beside lockf", "load beside a shared lockf",
        "save beside flock", "load beside flock"])
def test_another_program_s_lock_holds_a_save_or_load_back_only_for_30_s(
        tmp_path, interleaving, one_node_dump, script, lock, held, printed):
    """Another process holds its lock of the whole file all along; the clock of the call's process
    runs fast (interleave.c), so that its 30 s pass at once. A call that gives up leaves the file
    as it was."""
    source = tmp_path / "source.json"
    source.touch()
    with held_by_another_process(source, lock, held):
        assert save_over_a_bound_file(tmp_path, script,
                                      dict(interleaving(""), INTERLEAVE_CLOCK="fast"),
                                      one_node_dump) == printed + "\n"
    saved = source.read_text()
    assert labels_in(saved) == [["A"]] and (printed != "saved") == (saved == one_node_dump)


# Takes LOCK(file, MODE) of the file argv[1] (fcntl.flock or fcntl.lockf, LOCK_SH or LOCK_EX) and,
# holding it, loads the file and saves its graph back into it.
WITH_ITS_OWN_LOCK = """
    import fcntl, sys
    from kestrin import Graph
    with open(sys.argv[1], "r+") as held:
        LOCK(held, fcntl.MODE)
        try:
            graph = Graph.load(sys.argv[1])
            print("loaded", graph.node_count())
            graph.save(sys.argv[1])
            print("saved")
        except RuntimeError as error:
            print(error)
"""


@pytest.mark.parametrize("bound", [False, True], ids=["regular", "bound"])
@pytest.mark.parametrize("lock", ["flock", "lockf"])
@pytest.mark.parametrize("mode", ["LOCK_SH", "LOCK_EX"])
def test_a_program_s_own_lock_never_holds_back_its_own_load_or_save(tmp_path, interleaving,
                                                                    one_node_dump, bound, lock,
                                                                    mode):
    """The program locks its dump file, then loads and saves it. Its clock runs fast, so that a
    wait for its own lock would fail at once instead of taking 30 s."""
    source = tmp_path / "source.json"
    source.write_text(one_node_dump)
    target = tmp_path / "target.json"
    target.touch()
    script = WITH_ITS_OWN_LOCK.replace("LOCK", f"fcntl.{lock}").replace("MODE", mode)
    printed = in_a_mount_namespace(f"mount --bind {source} {target}" if bound else "true",
                                   (script, target if bound else source),
                                   environment=dict(interleaving(""), INTERLEAVE_CLOCK="fast"))
    assert printed == "loaded 1\nsaved\n"
    assert labels_in(source.read_text()) == [["A"]]


# Holds a shared record lock of the whole file argv[1] while it saves a graph of 2,000 nodes
# labelled B into it, as SAVE_AS_PRINTED does.
SAVE_UNDER_ITS_OWN_SHARED_LOCK = """
    import fcntl, sys
    held = open(sys.argv[-1])
    fcntl.lockf(held, fcntl.LOCK_SH)
""" + save_nodes(2000, "B")


def test_a_save_under_its_own_shared_lock_waits_for_the_loads_reading(tmp_path, interleaving):
    """A load of A is reading when the save of B starts. The save's own lock keeps it from turning
    later loads away, but it waits for that load before it changes the file: its third try of a
    lock is the first that finds the load's, and lets the load go on."""
    source, target = bound_dump_of_a(tmp_path)
    save = runner(tmp_path, "save", SAVE_UNDER_ITS_OWN_SHARED_LOCK, target,
                  "lock go; lock go; lock ready")
    loaded = run_bound(source, target, LOAD_AS_PRINTED, target, f"read run {save}", interleaving)
    assert [loaded, output(tmp_path, "save")] == ["['A']\n", "saved\n"]
    assert labels_in(source.read_text()) == [["B"]] * 2000


def test_a_load_that_comes_while_a_save_under_its_own_lock_copies_finds_the_file_marked(
        tmp_path, interleaving):
    source, target = bound_dump_of_a(tmp_path)
    load = runner(tmp_path, "load", LOAD_AS_PRINTED, target)
    saved = run_bound(source, target, SAVE_UNDER_ITS_OWN_SHARED_LOCK, target, f"sendfile run {load}",
                      interleaving)
    assert [saved, output(tmp_path, "load")] == ["saved\n", UNFINISHED + "\n"]
    assert labels_in(source.read_text()) == [["B"]] * 2000


# Lets the process that ran the load that runs this go on (its pipe is SAVE_READY), then waits
# until the file argv[1] starts with the mark of a save under way.
LET_THE_SAVE_MARK = """
    import os, sys, time
    os.write(int(os.environ["SAVE_READY"]), b"!")
    given_up = time.monotonic() + 60
    marked = os.open(sys.argv[1], os.O_RDONLY)
    while os.pread(marked, 1, 0) != b"\\0" and time.monotonic() < given_up:
        time.sleep(0.01)
"""


def test_a_load_that_began_before_a_save_marked_the_file_gets_the_old_graph(tmp_path,
                                                                           interleaving):
    """A save of B under the program's own shared lock of a bound file of A has waited for the
    loads reading and is about to reserve its space when a load takes its lock and reads the
    file's first byte; the save then marks the file and waits for that load, which goes on only
    then. The load has the first byte it read, and the rest of the file is still A's."""
    source, target = bound_dump_of_a(tmp_path)
    waiter = tmp_path / "waiter.py"
    waiter.write_text(textwrap.dedent(LET_THE_SAVE_MARK))
    # The load is run by the save, whose pipe it passes on to the waiter.
    steps = f"read run {shlex.quote(sys.executable)} {waiter} {target}"
    (tmp_path / "load.sh").write_text(
        f"SAVE_READY=$INTERLEAVE_READY INTERLEAVE_STEPS={shlex.quote(steps)} "
        f"{shlex.quote(sys.executable)} -c {shlex.quote(textwrap.dedent(LOAD_AS_PRINTED))} "
        f"{target} >{tmp_path / 'load.out'}\n")
    saved = run_bound(source, target, SAVE_UNDER_ITS_OWN_SHARED_LOCK, target,
                      f"fallocate run sh {tmp_path / 'load.sh'}", interleaving)
    assert [saved, output(tmp_path, "load")] == ["saved\n", "['A']\n"]
    assert labels_in(source.read_text()) == [["B"]] * 2000


# Holds a shared record lock of the whole file argv[1] until the file argv[2] appears, as a
# reader that keeps the file whole while it reads; the process that ran it goes on once it holds it.
HOLD_UNTIL_DONE = """
    import fcntl, os, sys, time
    with open(sys.argv[1]) as held:
        fcntl.lockf(held, fcntl.LOCK_SH)
        os.write(int(os.environ["INTERLEAVE_READY"]), b"!")
        given_up = time.monotonic() + 60
        while not os.path.exists(sys.argv[2]) and time.monotonic() < given_up:
            time.sleep(0.01)
"""

# Saves a graph of 2,000 nodes labelled B into the file argv[1] under the program's own shared
# record lock of it, prints "saved" or the error and the whole seconds the save took, then makes
# the file argv[2].
TIMED_SAVE_UNDER_ITS_OWN_SHARED_LOCK = """
    import fcntl, sys, time
    from kestrin import Graph
    held = open(sys.argv[1])
    fcntl.lockf(held, fcntl.LOCK_SH)
    graph = Graph()
    graph.bulk_create_nodes([(["B"], {"text": "x" * 100})] * 2000)
    began = time.monotonic()
    try:
        graph.save(sys.argv[1])
        print("saved")
    except RuntimeError as error:
        print(error)
    print(int(time.monotonic() - began))
    open(sys.argv[2], "w").close()
"""


@pytest.mark.parametrize("locked_at_first", [False, True], ids=["after the mark",
                                                                 "before and after the mark"])
def test_a_save_that_gives_up_after_it_marked_a_bound_file_leaves_it_as_it_was(
        tmp_path, interleaving, locked_at_first):
    """A save of B under the program's own shared lock of a bound file of A cannot keep other
    processes' locks out, so it marks the file and waits for the readers that came before the
    mark. Another program takes a shared lock of the file right after the mark, at the mark's
    sync, and keeps it. Where `locked_at_first`, another program held such a lock from before the
    save and let it go after 20 s of the save's waiting. The save's clock runs fast. All its waits
    end together 30 s after the first began, and the save puts the file's first byte back: the
    file is byte for byte as it was, and loads get A."""
    source, target = bound_dump_of_a(tmp_path)
    before = source.read_bytes()
    done = tmp_path / "done"
    reader = runner(tmp_path, "reader", HOLD_UNTIL_DONE, f"{target} {done}")
    steps = f"pwrite go; fsync run env -u INTERLEAVE_CLOCK {reader}"
    with contextlib.ExitStack() as stack:
        if locked_at_first:
            first = stack.enter_context(held_by_another_process(source, fcntl.lockf,
                                                                fcntl.LOCK_SH))
            # Killed, then waited for until it is a zombie, whose locks are gone.
            end_first = tmp_path / "end_first.sh"
            end_first.write_text(f"kill {first.pid}\n"
                                 f"until grep -qs ') Z' /proc/{first.pid}/stat; do :; done\n")
            steps = f"slept 20 run sh {end_first}; {steps}"
        printed = in_a_mount_namespace(
            f"mount --bind {source} {target}", (TIMED_SAVE_UNDER_ITS_OWN_SHARED_LOCK, target, done),
            (LOAD_AS_PRINTED, target),
            environment=dict(interleaving(steps), INTERLEAVE_PATH=target, INTERLEAVE_CLOCK="fast"))
    assert printed.splitlines() == [SAVE_LOCK_HELD, "30", "['A']"]
    assert source.read_bytes() == before


# Saves a graph of 2,000 nodes labelled B into the file argv[1] under the program's own shared
# record lock of it and prints "saved", the error, or "interrupted" where a Ctrl-C stops it; then
# makes the file argv[2].
STOPPED_SAVE_UNDER_ITS_OWN_SHARED_LOCK = """
    import fcntl, signal, sys
    signal.signal(signal.SIGINT, signal.default_int_handler)
    from kestrin import Graph
    held = open(sys.argv[1])
    fcntl.lockf(held, fcntl.LOCK_SH)
    graph = Graph()
    graph.bulk_create_nodes([(["B"], {"text": "x" * 100})] * 2000)
    try:
        graph.save(sys.argv[1])
        print("saved")
    except RuntimeError as error:
        print(error)
    except KeyboardInterrupt:
        print("interrupted")
    finally:
        open(sys.argv[2], "w").close()
"""


def test_ctrl_c_stops_the_wait_for_readers_after_a_save_marked_a_bound_file(tmp_path,
                                                                           interleaving):
    """A save of B under the program's own shared lock of a bound file of A marks the file, and
    another program takes a shared lock of it right after the mark, at the mark's sync, and keeps
    it; the Ctrl-C comes once the save has found that lock. The save's clock runs fast: had the
    wait gone on, it would have run out at once. The save puts the first byte back: the file is
    byte for byte as it was."""
    source, target = bound_dump_of_a(tmp_path)
    before = source.read_bytes()
    done = tmp_path / "done"
    reader = runner(tmp_path, "reader", HOLD_UNTIL_DONE, f"{target} {done}")
    steps = f"pwrite go; fsync run env -u INTERLEAVE_CLOCK {reader}; lock run kill -INT $PPID"
    printed = in_a_mount_namespace(
        f"mount --bind {source} {target}", (STOPPED_SAVE_UNDER_ITS_OWN_SHARED_LOCK, target, done),
        environment=dict(interleaving(steps), INTERLEAVE_PATH=target, INTERLEAVE_CLOCK="fast"))
    assert printed == "interrupted\n"
    assert source.read_bytes() == before


# ---- what the copy leaves where it cannot finish -------------------------------------------------


# Prints whether the files argv[1] and argv[2] hold the same bytes, and what the folder argv[3]
# holds.
SAME_BYTES_AND_FOLDER = """
    import filecmp, os, sys
    print(filecmp.cmp(sys.argv[1], sys.argv[2], shallow=False), sorted(os.listdir(sys.argv[3])))
"""


@pytest.mark.parametrize("steps", ["", "fallocate unsupported"],
                         ids=["reserved", "on a file system that cannot reserve"])
def test_a_dump_that_does_not_fit_a_bound_file_s_file_system_leaves_the_file_as_it_was(
        tmp_path, interleaving, steps):
    """The file is on a file system of 1 MiB: its dump of 2,000 nodes fits, one of 20,000 not.
    Where the file system cannot reserve space, the dump larger than its free space is refused
    all the same."""
    original = tmp_path / "original.json"
    child(save_nodes(2000), original, check=True)
    small = tmp_path / "small"
    small.mkdir()
    target = tmp_path / "target.json"
    target.touch()
    printed = in_a_mount_namespace(
        f"mount -t tmpfs -o size=1m none {small} && cp {original} {small}/source.json && "
        f"mount --bind {small}/source.json {target}",
        (save_nodes(20000), target), (SAME_BYTES_AND_FOLDER, target, original, small),
        environment=interleaving(steps))
    assert printed.splitlines() == [
        "Failed to save graph: Internal error: Failed to serialize graph dump: No space left on "
        "device (os error 28)", "True ['source.json']"]
    assert sorted(os.listdir(tmp_path)) == ["original.json", "small", "target.json"]


# Prints the labels of the nodes of the dump in the file argv[1], each once, or its size where it
# is empty.
FILE_SIZE_OR_LABELS = """
    import json, os, sys
    if os.path.getsize(sys.argv[1]):
        with open(sys.argv[1]) as dump:
            print(sorted({label for node in json.load(dump)["nodes"] for label in node["labels"]}))
    else:
        print(0)
"""

NO_SPACE = ("Failed to save graph: Internal error: Failed to serialize graph dump: No space left "
            "on device (os error 28)")


@pytest.mark.parametrize("held, printed", [
    # Its 64 KiB of blocks lie past the dump's end: none of them takes any of the dump's text.
    ("truncate -s 1m {file} && head -c 64k /dev/urandom | dd of={file} bs=64k seek=15 "
     "conv=notrunc status=none", [NO_SPACE, "True ['filler', 'source.json']"]),
    # Its 64 KiB of blocks lie at its start: the dump is written over some of them.
    ("head -c 64k /dev/urandom >{file} && truncate -s 1m {file}",
     ["saved", "False ['filler', 'source.json']"]),
], ids=["blocks past the dump's end", "blocks at its start"])
def test_a_bound_file_s_blocks_count_as_free_only_within_the_dump_s_length(tmp_path, interleaving,
                                                                          held, printed):
    """The file, of 1 MiB, holds 64 KiB of blocks, on a file system of 1 MiB that cannot reserve
    space and has 12 KiB free; the dump of 120 nodes is about 30 KiB."""
    small = tmp_path / "small"
    small.mkdir()
    target = tmp_path / "target.json"
    target.touch()
    file = small / "source.json"
    lines = in_a_mount_namespace(
        f"mount -t tmpfs -o size=1m none {small} && {held.format(file=file)} && "
        f"cp {file} {tmp_path}/before && head -c {1024 - 64 - 12}k /dev/zero >{small}/filler && "
        f"mount --bind {file} {target}",
        (save_nodes(120), target), (SAME_BYTES_AND_FOLDER, target, tmp_path / "before", small),
        environment=interleaving("fallocate unsupported")).splitlines()
    assert lines == printed


CAP_SYS_RESOURCE = 24


def may_have(capability):
    """Whether this process's bounding set holds `capability`: whether a process may gain it."""
    with open("/proc/self/status") as status:
        bounding, = (line.split()[1] for line in status if line.startswith("CapBnd:"))
    return bool(int(bounding, 16) >> capability & 1)


# As SAVE_AS_NOBODY, but nobody keeps CAP_SYS_RESOURCE, which lets a process use the blocks that a
# file system keeps back for privileged users.
SAVE_AS_NOBODY_WITH_SYS_RESOURCE = ONE_NODE + f"""
    import ctypes, os
    os.chdir(sys.argv[1])
    libc = ctypes.CDLL(None, use_errno=True)
    assert libc.prctl(8, 1) == 0  # PR_SET_KEEPCAPS: permitted capabilities outlast the setuid
    os.setgroups([])
    os.setgid({NOBODY})
    os.setuid({NOBODY})
    sys_resource = 1 << {CAP_SYS_RESOURCE}
    header = (ctypes.c_uint32 * 2)(0x20080522, 0)  # version 3, this process
    sets = (ctypes.c_uint32 * 6)(sys_resource, sys_resource, 0, 0, 0, 0)  # effective, permitted
    assert libc.capset(header, sets) == 0
""" + PRINTED_SAVE


# Imports and enters argv[1] as root, becomes the user argv[2], enters a user namespace of its own
# as its root, mapped to that user, and saves as SAVE_AS_PRINTED does to argv[3].
SAVE_AS_ROOT_OF_A_USER_NAMESPACE = ONE_NODE + """
    import ctypes, os
    os.chdir(sys.argv[1])
    user = int(sys.argv[2])
    os.setgroups([])
    os.setgid(user)
    os.setuid(user)
    libc = ctypes.CDLL(None)
    assert libc.prctl(4, 1) == 0  # PR_SET_DUMPABLE: the change of user gave /proc/self to root
    assert libc.unshare(0x10000000) == 0  # CLONE_NEWUSER
    for name, text in [("setgroups", "deny"), ("uid_map", f"0 {user} 1"),
                       ("gid_map", f"0 {user} 1")]:
        with open(f"/proc/self/{name}", "w") as setting:
            setting.write(text)
""" + PRINTED_SAVE


@pytest.mark.parametrize("saver, arguments, printed", [
    (SAVE_AS_PRINTED, ["{app}/graph.json"], ["saved", "['A']"]),
    pytest.param(SAVE_AS_NOBODY_WITH_SYS_RESOURCE, ["{app}", "graph.json"], ["saved", "['A']"],
                 marks=pytest.mark.skipif(not may_have(CAP_SYS_RESOURCE),
                                          reason="CAP_SYS_RESOURCE is not in the bounding set")),
    (SAVE_AS_NOBODY, ["{app}", "graph.json"], [NO_SPACE, "0"]),
    # Root outside too, as the file system sees it.
    (SAVE_AS_ROOT_OF_A_USER_NAMESPACE, ["{app}", "0", "graph.json"], ["saved", "['A']"]),
    # As a rootless container's root: nobody outside.
    (SAVE_AS_ROOT_OF_A_USER_NAMESPACE, ["{app}", str(NOBODY), "graph.json"], [NO_SPACE, "0"]),
], ids=["root", "CAP_SYS_RESOURCE", "unprivileged", "root in a user namespace of root",
        "root in a user namespace of nobody"])
def test_a_save_may_count_the_blocks_kept_for_privileged_users(tmp_path, interleaving, saver,
                                                                arguments, printed):
    """An empty bound file, writable by all, on a file system that cannot reserve space and whose
    free blocks are all kept back for privileged users (as ext2 keeps 5 %): the dump of one node
    fits them. Root (outside its user namespace) and a saver with CAP_SYS_RESOURCE may use them;
    another saver is refused with the file as it was."""
    app = tmp_path / "app"
    app.mkdir(mode=0o755)
    (app / "graph.json").touch()
    small = tmp_path / "small"
    small.mkdir()
    lines = in_a_mount_namespace(
        f"mount -t tmpfs -o size=1m none {small} && "
        f"install -m 666 /dev/null {small}/source.json && "
        f"mount --bind {small}/source.json {app}/graph.json",
        (saver, *(argument.format(app=app) for argument in arguments)),
        (FILE_SIZE_OR_LABELS, app / "graph.json"),
        environment=interleaving("fallocate unsupported; statfs free 8 0")).splitlines()
    assert lines == printed


def test_a_bound_file_on_a_file_system_that_tells_no_free_space_is_saved(tmp_path):
    """ramfs can reserve no space and reports no size, so nothing says the dump cannot fit."""
    ram = tmp_path / "ram"
    ram.mkdir()
    target = tmp_path / "target.json"
    target.touch()
    printed = in_a_mount_namespace(
        f"mount -t ramfs none {ram} && echo OLD >{ram}/source.json && "
        f"mount --bind {ram}/source.json {target}", (save_nodes(2000), target),
        (LOAD_AS_PRINTED, target))
    assert printed == "saved\n['A']\n"


def status_of(script):
    """A script that runs `script` in a child with its own arguments and prints the child's exit
    status after what the child printed."""
    return f"""
    import subprocess, sys
    print(subprocess.run([sys.executable, "-c", {textwrap.dedent(script)!r}, *sys.argv[1:]])
          .returncode)
"""


# What a save prints, and its status, where a write fails.
FAILED_WITH_EIO = ("Failed to save graph: Internal error: Failed to serialize graph dump: "
                   "Input/output error (os error 5)\n0")


@pytest.mark.parametrize("steps, saver_printed, loaded", [
    ("fallocate exit", "3", "['A']"),  # the lock taken, nothing written yet
    ("pwrite exit", "3", "['A']"),  # about to mark the file
    # Failures before any of the new text is written: the mark is undone.
    ("pwrite fail", FAILED_WITH_EIO, "['A']"),  # the mark's write
    ("pwrite go; fsync fail", FAILED_WITH_EIO, "['A']"),  # the mark's sync
    ("sendfile fail", FAILED_WITH_EIO, "['A']"),  # the copy's first write
    ("pwrite go; fsync exit", "3", UNFINISHED),  # marked, the mark not yet synced
    ("sendfile half; sendfile exit", "3", UNFINISHED),  # half the new text copied
    ("ftruncate exit", "3", UNFINISHED),  # the new text copied, not yet cut to its length
    ("ftruncate go; fsync exit", "3", UNFINISHED),  # cut, not yet synced
    ("pwrite go; pwrite exit", "3", UNFINISHED),  # whole and synced, its first byte not yet written
    ("pwrite go; pwrite go; fsync exit", "3", "['B']"),  # its first byte written, not yet synced
    ("sendfile half; sendfile fail", FAILED_WITH_EIO, UNFINISHED),  # a later write of the copy
])
def test_a_copy_stopped_at_any_step_leaves_a_file_that_loads_whole_or_not_at_all(
        tmp_path, interleaving, steps, saver_printed, loaded):
    """A save of nodes labelled B into a bound file holding as long a dump of nodes labelled A
    stops at a step of its copy: the process ends (as when it is killed) or a write fails. The next
    load gets the old graph, the new one or an error, never nodes of both, and where it gets the
    old one, the file is byte for byte as it was; the next save mends the file."""
    source, target = bound_dump_of_a(tmp_path)
    before = source.read_bytes()
    bind = f"mount --bind {source} {target}"
    assert in_a_mount_namespace(bind, (status_of(save_nodes(2000, "B")), target),
                                environment=interleaving(steps)) == saver_printed + "\n"
    assert (source.read_bytes() == before) == (loaded == "['A']")
    assert in_a_mount_namespace(bind, (LOAD_AS_PRINTED, target), (save_nodes(1, "C"), target),
                                (LOAD_AS_PRINTED, target)) == f"{loaded}\nsaved\n['C']\n"


def test_a_save_killed_before_its_copy_leaves_nothing_beside_a_bound_file(tmp_path, interleaving):
    """The temporary file is whole when the save is killed (SIGKILL, from a shell it runs, whose
    parent it is): a file without a name goes with the process."""
    printed = save_over_a_bound_file(tmp_path, status_of(SAVE_AS_PRINTED),
                                     interleaving("fallocate run kill -9 $PPID"))
    assert printed == f"{-signal.SIGKILL}\n"
    assert (tmp_path / "source.json").read_text() == "SRC" * 1000


# ---- a folder that takes no new file -------------------------------------------------------------


@pytest.mark.parametrize("close_folder, script, arguments", [
    # A read-only folder with one writable file bound into it, as a container's.
    pytest.param("mount --bind {app} {app} && mount -o remount,bind,ro {app} &&", SAVE_AS_PRINTED,
                 ["{app}/graph.json"], id="read-only"),
    # A folder the saver may not write, holding a file it may: saved by nobody, from within.
    pytest.param("", SAVE_AS_NOBODY, ["{app}", "graph.json"], id="not-writable-by-the-saver"),
])
def test_a_bound_file_is_saved_where_its_folder_takes_no_new_file(tmp_path, close_folder, script,
                                                                   arguments):
    app = tmp_path / "app"
    app.mkdir(mode=0o755)
    (app / "graph.json").write_text("OLD")
    source = tmp_path / "source.json"
    source.write_text("SRC")
    source.chmod(0o666)
    printed = in_a_mount_namespace(
        close_folder.format(app=app) + f" mount --bind {source} {app}/graph.json",
        (script, *(argument.format(app=app) for argument in arguments)))
    assert printed == "saved\n"
    assert labels_in(source.read_text()) == [["A"]]
    assert os.listdir(app) == ["graph.json"]
    assert (app / "graph.json").read_text() == "OLD"


@pytest.mark.parametrize("room", [0, 16 * 1024], ids=["full", "room for a part"])
def test_a_save_goes_on_in_the_next_place_where_its_temporary_file_runs_out_of_room(tmp_path,
                                                                                    room):
    """A bound file in a read-only folder, so that the file without a name goes to $TMPDIR: a file
    system of 64 KiB with `room` bytes left, which the dump of 2,000 nodes (about 500 KB) does not
    fit. What was written there moves to /tmp, which has room, and the save goes on."""
    app = tmp_path / "app"
    app.mkdir()
    (app / "graph.json").write_text("OLD")
    source = tmp_path / "source.json"
    source.write_text("SRC")
    small = tmp_path / "small"
    small.mkdir()
    printed = in_a_mount_namespace(
        f"mount --bind {app} {app} && mount -o remount,bind,ro {app} && "
        f"mount --bind {source} {app}/graph.json && mount -t tmpfs -o size=64k none {small} && "
        f"head -c {64 * 1024 - room} /dev/zero >{small}/filler",
        (save_nodes(2000), app / "graph.json"), environment={"TMPDIR": small})
    assert printed == "saved\n"
    assert labels_in(source.read_text()) == [["A"]] * 2000
    assert os.listdir(app) == ["graph.json"]
    assert (app / "graph.json").read_text() == "OLD"
