"""Saving into a regular file that is a mount point of its own, as a single file bound into a
container is: its entry cannot be renamed over, so the whole dump is written into a temporary file
first and then copied into the file where it is, under the file's lock, which a load of it takes
too. Each case binds its file in a mount namespace of its own and needs root."""

import fcntl
import os
import shlex
import signal
import sys
import textwrap

import pytest

from test_save_targets import (ONE_NODE, PRINTED_SAVE, SAVE_AS_NOBODY, SAVE_AS_PRINTED,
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


@pytest.mark.parametrize("first, step, loaded", [
    # The load's first read of the file starts the save: without the lock the load would read on
    # in the new text and return nodes of both saves, a graph never saved.
    ("load", "read", "['A']"),
    # The save is about to copy when the load starts: without the lock the load would read the old
    # text while the save holds the file.
    ("save", "sendfile", "['B']"),
])
def test_a_load_of_a_bound_file_reads_one_whole_save(tmp_path, interleaving, first, step, loaded):
    """A save copies a dump of nodes labelled B over one, as long, of nodes labelled A, while a
    load reads the file; the one started second goes on once it waits for the file's lock. The
    load gets one of the two graphs whole."""
    source = tmp_path / "source.json"
    child(save_nodes(2000, "A"), source, check=True)
    target = tmp_path / "target.json"
    target.touch()
    scripts = {"load": LOAD_AS_PRINTED, "save": save_nodes(2000, "B")}
    second, = set(scripts) - {first}
    # The second prints into a file of its own, since it may still run as the first prints.
    started = (f"INTERLEAVE_STEPS='lock ready' {shlex.quote(sys.executable)} "
               f"-c {shlex.quote(textwrap.dedent(scripts[second]))} {target} "
               f">{tmp_path / 'second.out'}")
    printed = {first: in_a_mount_namespace(
        f"mount --bind {source} {target}", (scripts[first], target),
        environment=dict(interleaving(f"{step} run {started}"), INTERLEAVE_PATH=target))}
    printed[second] = (tmp_path / "second.out").read_text()
    assert printed == {"load": loaded + "\n", "save": "saved\n"}
    assert labels_in(source.read_text()) == [["B"]] * 2000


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


@pytest.mark.parametrize("call", ["Graph().save", "Graph.load"], ids=["save", "load"])
def test_ctrl_c_stops_a_wait_for_a_bound_file_s_lock(tmp_path, interleaving, call):
    """Another process holds the file's lock; the Ctrl-C comes once the call has found it held."""
    source = tmp_path / "source.json"
    source.touch()
    with open(source) as holder:
        fcntl.flock(holder, fcntl.LOCK_EX)
        printed = save_over_a_bound_file(tmp_path, STOPPED_BY_CTRL_C.replace("CALL", call),
                                         interleaving("lock run kill -INT $PPID"))
    assert printed == "interrupted\n"
    assert source.read_text() == "SRC" * 1000


LOCK_HELD = ("another process held the file's lock for 30 s: Resource temporarily unavailable "
             "(os error 11)")


@pytest.fixture(scope="module")
def one_node_dump(tmp_path_factory):
    """The text of a dump of one node labelled A."""
    path = tmp_path_factory.mktemp("dump") / "dump.json"
    one_node_graph().save(str(path))
    return path.read_text()


@pytest.mark.parametrize("script, held, printed", [
    # What `flock -s file sleep 100` does to a save.
    (SAVE_AS_PRINTED, fcntl.LOCK_SH, "Failed to save graph: Internal error: Failed to serialize "
                                     "graph dump: " + LOCK_HELD),
    (LOAD_AS_PRINTED, fcntl.LOCK_EX, "Failed to load graph: Internal error: Failed to open file: "
                                     + LOCK_HELD),
    # Loads share the lock.
    (LOAD_AS_PRINTED, fcntl.LOCK_SH, "['A']"),
], ids=["save", "load", "load beside a load"])
def test_a_save_or_load_gives_up_on_a_bound_file_s_lock_held_for_30_s(
        tmp_path, interleaving, one_node_dump, script, held, printed):
    """Another process holds the file's lock all along; the clock of the call's process runs fast
    (interleave.c), so that its 30 s pass at once. The file is left as it was."""
    source = tmp_path / "source.json"
    source.touch()
    with open(source) as holder:
        fcntl.flock(holder, held)
        assert save_over_a_bound_file(tmp_path, script,
                                      dict(interleaving(""), INTERLEAVE_CLOCK="fast"),
                                      one_node_dump) == printed + "\n"
    assert source.read_text() == one_node_dump


# ---- what the copy leaves where it cannot finish -------------------------------------------------


# Prints whether the files argv[1] and argv[2] hold the same bytes, and what the folder argv[3]
# holds.
SAME_BYTES_AND_FOLDER = """
    import filecmp, os, sys
    print(filecmp.cmp(sys.argv[1], sys.argv[2], shallow=False), sorted(os.listdir(sys.argv[3])))
"""


def test_a_dump_that_does_not_fit_a_bound_file_s_file_system_leaves_the_file_as_it_was(tmp_path):
    """The file is on a file system of 1 MiB: its dump of 2,000 nodes fits, one of 20,000 not."""
    original = tmp_path / "original.json"
    child(save_nodes(2000), original, check=True)
    small = tmp_path / "small"
    small.mkdir()
    target = tmp_path / "target.json"
    target.touch()
    printed = in_a_mount_namespace(
        f"mount -t tmpfs -o size=1m none {small} && cp {original} {small}/source.json && "
        f"mount --bind {small}/source.json {target}",
        (save_nodes(20000), target), (SAME_BYTES_AND_FOLDER, target, original, small))
    assert printed.splitlines() == [
        "Failed to save graph: Internal error: Failed to serialize graph dump: No space left on "
        "device (os error 28)", "True ['source.json']"]
    assert sorted(os.listdir(tmp_path)) == ["original.json", "small", "target.json"]


# Runs SAVE_AS_PRINTED on argv[1] in a child and prints the child's exit status.
STATUS_OF_SAVE = f"""
    import subprocess, sys
    saver = [sys.executable, "-c", {textwrap.dedent(SAVE_AS_PRINTED)!r}, sys.argv[1]]
    print(subprocess.run(saver).returncode)
"""


def test_a_save_killed_before_its_copy_leaves_nothing_beside_a_bound_file(tmp_path, interleaving):
    """The temporary file is whole when the save is killed (SIGKILL, from a shell it runs, whose
    parent it is): a file without a name goes with the process."""
    printed = save_over_a_bound_file(tmp_path, STATUS_OF_SAVE,
                                     interleaving("sendfile run kill -9 $PPID"))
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
