# Runs that share a working directory, each with its own reply and file.
# SPDX-License-Identifier: MIT
"""Runs that share a working directory: each reads back what it received,
prints its own report and removes its own file, and none ever meets
another's weather.json, also where the directory cannot be locked."""

import fcntl
import os
import pathlib
import re
import resource
import shutil
import stat
import subprocess
import threading
import time

import pytest

from conftest import RUNNER, SLOWDOWN, WEATHER_BIN, Hold, clean_env, faults
from standin import Gate, Reply

# Under valgrind each run costs a core for seconds: fewer at once, so that
# the four machines below side by side stay within the TLS time limit.
RUNS = 6 if RUNNER else 12
WAITING = b"waiting for another run in this directory\n"
ROUNDS = int(os.environ.get("WEATHER_CONCURRENT_ROUNDS") or
             (3 if RUNNER else 20))

# Machines that cannot give the run what it could use: no lock on the
# directory (some network file systems), and no lock nor the rename that
# refuses to replace.
MACHINES = {
    "plain": (),
    "no-flock": ("no-flock",),
    "no-flock-no-rename-flag": ("no-flock", "no-rename-flag"),
    # Nor a hard link (exFAT through FUSE): each run makes weather.json
    # afresh and copies its reply in.
    "no-flock-no-rename-flag-no-link": ("no-flock", "no-rename-flag",
                                        "no-link"),
}


def start(standin, directory, city, shim=(), hold=None):
    env = faults(*shim, hold=hold) if shim or hold else None
    return subprocess.Popen(
        RUNNER + [WEATHER_BIN, "-city", city, "-code", "gb", "-api", "K"],
        cwd=directory, env=clean_env(standin, env), stdout=subprocess.PIPE,
        stderr=subprocess.PIPE)


@pytest.mark.parametrize("shim", MACHINES.values(), ids=MACHINES.keys())
def test_concurrent_runs_each_report_their_own_city(standin, tmp_path, shim):
    for round_ in range(ROUNDS):
        # Each reply names the city asked for; the stand-in holds them until
        # all runs have asked, then sends them a fraction of a millisecond
        # apart, so that the runs write, read and remove at the same time.
        standin.default = Reply(echo_city=True, gate=Gate(RUNS, gap=0.0002))
        cities = [f"City{round_}x{i}" for i in range(RUNS)]
        runs = []
        for city in cities:
            runs.append(start(standin, tmp_path, city, shim))
            # Under valgrind a TLS handshake costs a core for seconds: one
            # at a time, so that none waits out the 10 s limit on a busy
            # machine. The gate still holds every reply until all have asked.
            if RUNNER:
                assert standin.wait_handshakes(len(runs), 30 * SLOWDOWN)
        for city, run in zip(cities, runs):
            out, err = run.communicate(timeout=60 * SLOWDOWN)
            assert (run.returncode, err) == (0, b""), (city, out, err)
            assert f"📍Location: {city}, GB\n".encode() in out, (city, out)
            assert out.count(b"Location:") == 1
            assert out.endswith(b"17:52\n"), out
        assert list(tmp_path.iterdir()) == []
        standin.reset()


def holds_open(process, directory):
    """Whether process has directory open, as a run does while it waits for
    the directory's lock."""
    for fd in pathlib.Path(f"/proc/{process.pid}/fd").iterdir():
        try:
            if os.readlink(fd) == str(directory):
                return True
        except OSError:
            pass
    return False


@pytest.mark.parametrize("shim, held_for, told", [
    # Longer than a second: the waiting run says why it waits.
    ((), 1.5, WAITING),
    (("no-flock",), 0.5, b""),
], ids=["locked", "unlocked"])
def test_a_run_waits_while_another_holds_the_name(standin, tmp_path, shim,
                                                  held_for, told):
    # One run is held in its step, weather.json in place; another starts
    # meanwhile. Locked, it waits for the lock; unlocked, it finds the name
    # taken and tries again. Both end well once the first lets go.
    work = tmp_path / "work"
    work.mkdir()
    hold = Hold(tmp_path)
    standin.default = Reply(echo_city=True)
    first = start(standin, work, "First", shim + ("hold-read",), hold=hold)
    second = None
    try:
        hold.wait(first)
        assert (work / "weather.json").exists()
        second = start(standin, work, "Second", shim)
        # Counted from when it waits: start-up may take long under valgrind.
        while not shim and not holds_open(second, work):
            assert second.poll() is None, second.communicate()
            time.sleep(0.005)
        time.sleep(held_for)
        assert second.poll() is None, second.communicate()
        hold.release()
        for run, city in ((first, "First"), (second, "Second")):
            out, err = run.communicate(timeout=60 * SLOWDOWN)
            # Under valgrind the run may reach its wait late.
            wanted = {told if run is second else b""}
            if RUNNER and run is second:
                wanted.add(b"")
            assert run.returncode == 0 and err in wanted, (city, err)
            assert f"📍Location: {city}, GB\n".encode() in out
    finally:
        hold.release()
        for run in (first, second):
            if run is not None:
                run.kill()
                run.communicate()
    assert list(work.iterdir()) == []


# How long a run waits for its directory in all (the program's bound), and
# how much later than that it may end on a loaded machine.
BOUND = 5.0
LATE = 1.5 * SLOWDOWN
BUSY = re.compile(rb"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d directory is busy: "
                  rb"waited 5 seconds for another run in it\n")


class DirectoryLock:
    """The directory locked as another process (a run stopped in its step,
    or anything that flocks it) would hold it."""

    def __init__(self, directory):
        self.fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(self.fd, fcntl.LOCK_EX)

    def release(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


def finish(process):
    """Waits for process; gives (status, stdout, stderr, CPU seconds)."""
    out, err = process.stdout.read(), process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return (process.returncode, out, err, usage.ru_utime + usage.ru_stime)


def test_runs_facing_a_stuck_run_end_within_the_bound(standin, tmp_path):
    lock = DirectoryLock(tmp_path)
    try:
        runs = [start(standin, tmp_path, f"City{i}") for i in range(4)]
        # Each wait counted from when the run waits: start-up may take long
        # under valgrind.
        waiting = {}
        while len(waiting) < len(runs):
            for i, run in enumerate(runs):
                if i not in waiting and holds_open(run, tmp_path):
                    waiting[i] = time.monotonic()
                assert run.poll() is None or i in waiting, run.communicate()
            time.sleep(0.005)
        results = []
        for i, run in enumerate(runs):
            results.append(finish(run) + (time.monotonic() - waiting[i],))
    finally:
        lock.release()
    for status, out, err, cpu, waited in results:
        assert (status, out) == (1, b""), err
        # Said once why it waits, then why it gave up.
        assert err.startswith(WAITING), err
        assert BUSY.fullmatch(err[len(WAITING):]), err
        assert BOUND - 0.1 <= waited < BOUND + LATE, waited
        if not RUNNER:
            # Asleep in the kernel, not polling (start-up included).
            assert cpu < 0.25, cpu
    # It never went on without the lock: nothing was asked, nothing left.
    assert standin.requests == []
    assert list(tmp_path.iterdir()) == []


def test_the_bound_holds_for_all_the_waits_of_a_run(standin, tmp_path):
    # The lock is held for 3 s once the run waits before its request; taken
    # again while the run writes its reply and never let go, so that its
    # step waits only what is left of the bound.
    work = tmp_path / "work"
    work.mkdir()
    hold = Hold(tmp_path)
    lock = DirectoryLock(work)
    process = start(standin, work, "London", ("hold-write",), hold=hold)
    again = None
    try:
        while not holds_open(process, work):
            assert process.poll() is None, process.communicate()
            time.sleep(0.005)
        threading.Timer(3.0, lock.release).start()
        hold.wait(process)
        again = DirectoryLock(work)
        hold.release()
        released = time.monotonic()
        status, out, err, _ = finish(process)
        waited_second = time.monotonic() - released
    finally:
        hold.release()
        lock.release()
        if again is not None:
            again.release()
        process.kill()
    assert (status, out) == (1, b"")
    assert err.startswith(WAITING), err
    assert BUSY.fullmatch(err[len(WAITING):]), err
    if not RUNNER:
        # What was left of the bound (2 s), not a bound of its own.
        assert 1.5 < waited_second < BOUND - 0.5, waited_second
    assert len(standin.requests) == 1
    # The private file went with the failure.
    assert list(work.iterdir()) == []


def test_a_leftover_fails_at_once_and_says_what_to_do(standin, tmp_path):
    # No run is going: the lock is the run's own at once, so the leftover is
    # no live run's and nothing is waited for.
    (tmp_path / "weather.json").write_text("a killed run's")
    started = time.monotonic()
    status, out, err, _ = finish(start(standin, tmp_path, "London"))
    assert time.monotonic() - started < 1.0 * SLOWDOWN
    assert (status, out) == (1, b"")
    assert re.fullmatch(
        rb"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d failed creating file: open "
        rb"weather\.json: file exists\nweather\.json in " +
        re.escape(str(tmp_path).encode()) + rb" is not this run's and is "
        rb"left alone: remove it if no weather run is going\n", err), err
    assert (tmp_path / "weather.json").read_text() == "a killed run's"
    assert [p.name for p in tmp_path.iterdir()] == ["weather.json"]
    assert standin.requests == []


@pytest.mark.skipif(bool(RUNNER), reason="valgrind needs descriptors of its "
                    "own")
def test_waiting_takes_no_descriptors(standin, tmp_path):
    # Under a small descriptor limit the run waits for over a second, and
    # the number of its open descriptors stays as it was while it waits.
    def few_descriptors():
        resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))

    lock = DirectoryLock(tmp_path)
    standin.default = Reply(echo_city=True)
    process = subprocess.Popen(
        [WEATHER_BIN, "-city", "Paris", "-api", "K"], cwd=tmp_path,
        env=clean_env(standin), stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, preexec_fn=few_descriptors)
    try:
        fds = pathlib.Path(f"/proc/{process.pid}/fd")
        while not holds_open(process, tmp_path):
            assert process.poll() is None, process.communicate()
            time.sleep(0.005)
        early = len(list(fds.iterdir()))
        time.sleep(1.2)
        late = len(list(fds.iterdir()))
        lock.release()
        out, err = process.communicate(timeout=60)
    finally:
        lock.release()
        process.kill()
    assert early == late
    assert (process.returncode, err) == (0, WAITING), err
    assert b"Location: Paris" in out
    assert list(tmp_path.iterdir()) == []


def test_a_file_swapped_in_during_the_step_is_left_alone(standin, tmp_path):
    # While the run reads back, something else puts a file of its own at
    # weather.json: the run reports its own reply, read through its own
    # descriptor, and removes nothing that is not its file.
    work = tmp_path / "work"
    work.mkdir()
    hold = Hold(tmp_path)
    standin.default = Reply(echo_city=True)
    process = start(standin, work, "Mine", ("hold-read",), hold=hold)
    try:
        hold.wait(process)
        (work / "swap").write_text("someone else's")
        os.rename(work / "swap", work / "weather.json")
        hold.release()
        out, err = process.communicate(timeout=60 * SLOWDOWN)
    finally:
        hold.release()
        process.kill()
    assert (process.returncode, err) == (0, b""), err
    assert "📍Location: Mine, GB\n".encode() in out
    assert [p.name for p in work.iterdir()] == ["weather.json"]
    assert (work / "weather.json").read_text() == "someone else's"


def mode_in_step(standin, tmp_path, umask, shim=()):
    """The mode of weather.json during the step of a run with umask."""
    work = tmp_path / "work"
    work.mkdir()
    hold = Hold(tmp_path)
    env = clean_env(standin, faults("hold-read", *shim, hold=hold))
    process = subprocess.Popen(
        RUNNER + [WEATHER_BIN, "-api", "K"], cwd=work, env=env,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        preexec_fn=lambda: os.umask(umask))
    try:
        hold.wait(process)
        mode = stat.S_IMODE((work / "weather.json").lstat().st_mode)
        hold.release()
        out, err = process.communicate(timeout=60 * SLOWDOWN)
    finally:
        hold.release()
        process.kill()
    assert (process.returncode, err) == (0, b""), err
    assert out.endswith(b"17:52\n")
    assert list(work.iterdir()) == []
    return mode


@pytest.mark.parametrize("umask", [0o000, 0o002, 0o022, 0o077])
def test_the_file_mode_follows_the_umask(standin, tmp_path, umask):
    assert mode_in_step(standin, tmp_path, umask) == 0o666 & ~umask


@pytest.mark.parametrize("refusal", ["fchmod-enosys", "fchmod-eperm"])
def test_a_file_system_without_modes_keeps_the_reply(standin, tmp_path,
                                                     refusal):
    # As FAT through FUSE: the file keeps the mode it was made with.
    assert mode_in_step(standin, tmp_path, 0o022, (refusal,)) == 0o600


def test_without_rename_flag_nor_links_the_reply_is_copied(standin, tmp_path):
    # As exFAT through FUSE: weather.json is made afresh, with the mode the
    # umask gives, and holds the reply.
    shim = ("no-rename-flag", "no-link")
    assert mode_in_step(standin, tmp_path, 0o027, shim) == 0o640


def test_a_read_failure_is_said_and_the_run_goes_on(standin, tmp_path):
    status, out, err, _ = finish(start(standin, tmp_path, "London",
                                       ("read-eio",)))
    assert (status, err) == (1, b""), err
    lines = out.split(b"\n")
    assert lines[:2] == [b"read weather.json: input/output error",
                         b"Cannot load weather.json file!"], out
    # The all-zero record's report follows.
    assert out.endswith(b"No weather data in the reply.\n"), out
    assert list(tmp_path.iterdir()) == []


def test_a_directory_that_cannot_be_written_costs_no_request(standin,
                                                             tmp_path):
    if os.geteuid() != 0:
        pytest.skip("mounting a read-only file system needs root")
    work = tmp_path / "work"
    work.mkdir()
    script = (f'mount -t tmpfs tmpfs "{work}" && '
              f'mount -o remount,ro "{work}" && cd "{work}" && "$@"')
    done = subprocess.run(["unshare", "--mount", "--propagation", "private",
                           "sh", "-c", script, "sh"] + RUNNER + [WEATHER_BIN,
                                                                 "-api", "K"],
                          env=clean_env(standin), capture_output=True,
                          timeout=60 * SLOWDOWN)
    assert (done.returncode, done.stdout) == (1, b""), done
    assert re.fullmatch(rb"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d failed creating "
                        rb"file: open weather\.json: read-only file system\n",
                        done.stderr), done.stderr
    assert standin.requests == []


def mounted_through_fuse(kind, tmp_path):
    """Mounts a fresh 16 MiB FAT or exFAT image through FUSE at a directory
    under tmp_path, or skips; gives the directory and the undoing."""
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
        pytest.skip("mounting through FUSE needs root and /dev/fuse")
    tools = {"fat": ("mkfs.vfat", "fusefat"),
             "exfat": ("mkfs.exfat", "mount.exfat-fuse")}[kind]
    if not all(shutil.which(tool) for tool in tools):
        pytest.skip(f"{' and '.join(tools)} not installed")
    image, mount = tmp_path / "image", tmp_path / "mnt"
    mount.mkdir()
    with open(image, "wb") as f:
        f.truncate(16 << 20)
    subprocess.run([tools[0], str(image)], check=True, capture_output=True)
    undo = []
    if kind == "fat":
        done = subprocess.run(["fusefat", "-o", "rw+", str(image),
                               str(mount)], capture_output=True)
    else:
        loop = subprocess.run(["losetup", "-f", "--show", str(image)],
                              capture_output=True, text=True)
        if loop.returncode != 0:
            pytest.skip(f"no loop device: {loop.stderr.strip()}")
        undo.append(["losetup", "-d", loop.stdout.strip()])
        done = subprocess.run(["mount.exfat-fuse", loop.stdout.strip(),
                               str(mount)], capture_output=True)
    if done.returncode != 0:
        for command in undo:
            subprocess.run(command)
        pytest.skip(f"cannot mount: {done.stderr.strip()!r}")
    undo.insert(0, ["umount", str(mount)])
    return mount, undo


@pytest.mark.parametrize("kind", ["fat", "exfat"])
def test_fat_and_exfat_through_fuse_keep_the_reply(standin, tmp_path, kind):
    # FAT keeps no modes (fchmod: ENOSYS) and reads back zeros through the
    # descriptor that wrote; neither refuses-to-replace renames nor hard
    # links work on either. Runs side by side still each get their own.
    mount, undo = mounted_through_fuse(kind, tmp_path)
    runs = []
    try:
        standin.default = Reply(echo_city=True, gate=Gate(4, gap=0.0002))
        cities = [f"City{i}" for i in range(4)]
        runs = [start(standin, mount, city) for city in cities]
        for city, run in zip(cities, runs):
            out, err = run.communicate(timeout=60 * SLOWDOWN)
            assert (run.returncode, err) == (0, b""), (city, out, err)
            assert f"📍Location: {city}, GB\n".encode() in out, out
        assert list(mount.iterdir()) == []
        # A leftover is found before the request there too.
        standin.reset()
        (mount / "weather.json").write_text("kept")
        status, out, err, _ = finish(start(standin, mount, "Late"))
        assert (status, out) == (1, b""), err
        assert b"is not this run's and is left alone" in err
        assert standin.requests == []
        assert (mount / "weather.json").read_text() == "kept"
    finally:
        # No run may keep the mount busy.
        for run in runs:
            run.kill()
            run.communicate()
        for command in undo:
            subprocess.run(command, capture_output=True)
