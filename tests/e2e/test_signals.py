# A run ended by a signal removes its files first.
# SPDX-License-Identifier: MIT
"""A run ended by a signal whose default action ends the process removes
its files first, then ends as the signal would: a shell sees 128 plus the
signal's number. The run's file is weather.json only for one step that
holds the signals back: one that comes then ends the run once the step is
over, with nothing left. It never dumps core: a core would hold the key."""

import fcntl
import os
import re
import resource
import signal
import subprocess
import threading
import time

import pytest

from conftest import (EMULATED, RUNNER, SLOWDOWN, WEATHER_BIN, Hold,
                      clean_env, faults)
from standin import LONDON_JSON, Reply

SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT,
           signal.SIGALRM, signal.SIGUSR1, signal.SIGUSR2, signal.SIGXCPU,
           signal.SIGVTALRM, signal.SIGPROF, signal.SIGPWR, signal.SIGPOLL,
           signal.SIGSTKFLT, signal.SIGTRAP]
IDS = [signal.Signals(s).name for s in SIGNALS]
# Under valgrind a SIGSTKFLT taking its default action does not end the
# program, and a SIGTRAP comes through although it is blocked.
CHECKED = [pytest.param(s, marks=pytest.mark.skipif(
    bool(RUNNER) and s in (signal.SIGSTKFLT, signal.SIGTRAP),
    reason="valgrind handles this signal itself")) for s in SIGNALS]


def start(standin, directory, env_extra=None, ignored=()):
    """The program started in directory, its output on pipes, with the
    default disposition of the signals (whatever the shell that started the
    suite ignores) except those in ignored, and core dumps allowed as under
    ulimit -c unlimited."""
    def dispositions():
        for signum in SIGNALS:
            signal.signal(signum, signal.SIG_IGN if signum in ignored
                          else signal.SIG_DFL)
        signal.pthread_sigmask(signal.SIG_SETMASK, [])
        _, hard = resource.getrlimit(resource.RLIMIT_CORE)
        resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))

    return subprocess.Popen(
        RUNNER + [WEATHER_BIN, "-api", "K"], cwd=directory,
        env=clean_env(standin, env_extra), stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, preexec_fn=dispositions)


def ended_by(process, signum):
    """Asserts that the program itself ended by signum (a shell shows 128
    plus its number), without a core dump."""
    deadline = time.monotonic() + 30 * SLOWDOWN
    while True:
        pid, status = os.waitpid(process.pid, os.WNOHANG)
        if pid != 0:
            break
        assert time.monotonic() < deadline, "the run did not end"
        time.sleep(0.01)
    process.returncode = os.waitstatus_to_exitcode(status)
    assert os.WIFSIGNALED(status) and os.WTERMSIG(status) == signum, status
    assert not os.WCOREDUMP(status), "the run dumped core"


def own_words(err):
    """err without the line qemu-user writes of its own when the program
    it runs dies of a signal whose default action dumps core (it says "core
    dumped" whatever the core limit)."""
    if not EMULATED:
        return err
    return re.sub(rb"(?m)^qemu: uncaught target signal [^\n]*\n", b"", err)


def names(directory):
    return sorted(p.name for p in directory.iterdir())


def only_temporary_file(directory):
    found = names(directory)
    assert len(found) == 1 and found[0].startswith("weather.json."), found


def only_response_file(directory):
    assert names(directory) == ["weather.json"]


# Where the shim holds the run, and what stands in the directory then: the
# private file being written, or weather.json in its step.
MOMENTS = [
    ("temporary-file", "hold-write", only_temporary_file),
    ("response-file", "hold-read", only_response_file),
]


@pytest.fixture
def work(tmp_path):
    """The run's working directory; the shim's marker stays outside it."""
    directory = tmp_path / "work"
    directory.mkdir()
    return directory


@pytest.mark.parametrize("signum", CHECKED, ids=IDS)
@pytest.mark.parametrize("fault,there", [m[1:] for m in MOMENTS],
                         ids=[m[0] for m in MOMENTS])
def test_a_signal_removes_the_runs_files(standin, tmp_path, work, signum,
                                         fault, there):
    hold = Hold(tmp_path)
    process = start(standin, work, faults(fault, hold=hold))
    try:
        hold.wait(process)
        there(work)
        process.send_signal(signum)
        if fault == "hold-read":
            # Held back until the step is over.
            time.sleep(0.2)
            assert process.poll() is None, "the signal cut the step short"
        hold.release()
        ended_by(process, signum)
        out, err = process.communicate()
    finally:
        hold.release()
        process.kill()
        process.communicate()
    # Ended before the report, and nothing left.
    assert (out, own_words(err)) == (b"", b"")
    assert names(work) == []


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGHUP,
                                    signal.SIGQUIT],
                         ids=["SIGINT", "SIGHUP", "SIGQUIT"])
@pytest.mark.parametrize("fault,there", [m[1:] for m in MOMENTS],
                         ids=[m[0] for m in MOMENTS])
def test_a_signal_ignored_at_start_stays_ignored(standin, tmp_path, work,
                                                 signum, fault, there):
    # As for a background job started by a shell without job control
    # (SIGINT) and a run under nohup (SIGHUP): the signal comes while the
    # run's files exist, and the run goes on.
    hold = Hold(tmp_path)
    process = start(standin, work, faults(fault, hold=hold),
                    ignored=(signum,))
    try:
        hold.wait(process)
        there(work)
        process.send_signal(signum)
        time.sleep(0.1)
        hold.release()
        out, err = process.communicate(timeout=60 * SLOWDOWN)
    finally:
        hold.release()
        process.kill()
    assert (process.returncode, err) == (0, b"")
    assert out.endswith(b"17:52\n")
    assert names(work) == []


def test_a_signal_ends_a_run_stuck_writing_its_fatal_line(standin, tmp_path,
                                                          work):
    # The run's file vanishes during its step, so that its removal fails;
    # the run then prints a report larger than a pipe, and the test reads
    # just enough for the report's long name to go out, so that the rest of
    # the report, flushed before the fatal line, finds the pipe full. A
    # signal must still end the run there.
    body = LONDON_JSON.replace(b'"London"', b'"' + b"L" * 300_000 + b'"')
    standin.script(Reply(body=body))
    whole = subprocess.run(RUNNER + [WEATHER_BIN, "-api", "K"], cwd=work,
                           env=clean_env(standin), capture_output=True,
                           timeout=60 * SLOWDOWN).stdout
    through_name = whole.rindex(b"L") + 1
    standin.script(Reply(body=body))
    hold = Hold(tmp_path)
    process = start(standin, work, faults("hold-read", hold=hold))
    try:
        hold.wait(process)
        os.unlink(work / "weather.json")
        hold.release()
        # Leaves 8 bytes free in the 64 KiB pipe once the name is through.
        left = through_name - (64 << 10) + 8
        while left > 0:
            left -= len(os.read(process.stdout.fileno(), min(left, 65536)))
        time.sleep(0.5)
        assert process.poll() is None, "the run did not wait on its output"
        process.send_signal(signal.SIGTERM)
        ended_by(process, signal.SIGTERM)
    finally:
        hold.release()
        process.kill()
        process.communicate()
    assert names(work) == []


def test_the_warning_is_out_before_a_signal_ends_a_stalled_run(standin,
                                                               work):
    # The warning is written before the request; the reply never comes.
    # What reaches standard error must not wait for the end of the run.
    release = threading.Event()
    standin.script(Reply(hold=release))
    process = subprocess.Popen(
        RUNNER + [WEATHER_BIN, "-city", "New", "York", "-api", "K"],
        cwd=work, env=clean_env(standin), stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        preexec_fn=lambda: signal.signal(signal.SIGTERM, signal.SIG_DFL))
    try:
        deadline = time.monotonic() + 30 * SLOWDOWN
        while not standin.requests:
            assert process.poll() is None, "the run ended before its request"
            assert time.monotonic() < deadline, "the request never arrived"
            time.sleep(0.01)
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=30 * SLOWDOWN)
        out, err = process.communicate()
    finally:
        release.set()
        process.kill()
        process.communicate()
    assert process.returncode == -signal.SIGTERM
    assert (out, err) == (b"", b'weather: ignoring "York" and what follows; '
                          b'put a value with spaces in quotes\n')


def test_a_signal_ends_a_run_waiting_for_its_directory(standin, tmp_path,
                                                       work):
    # The run has its reply and waits for the lock another process holds:
    # a signal ends the wait at once, and the private file goes.
    hold = Hold(tmp_path)
    process = start(standin, work, faults("hold-write", hold=hold))
    lock = None
    try:
        hold.wait(process)
        lock = os.open(work, os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(lock, fcntl.LOCK_EX)
        hold.release()
        time.sleep(0.3)
        assert process.poll() is None
        only_temporary_file(work)
        process.send_signal(signal.SIGTERM)
        ended_by(process, signal.SIGTERM)
    finally:
        hold.release()
        if lock is not None:
            os.close(lock)
        process.kill()
        process.communicate()
    assert names(work) == []
