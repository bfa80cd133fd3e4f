"""A run ended by SIGINT, SIGTERM or SIGHUP removes its files first, then
ends as the signal would: a shell sees 130, 143 or 129."""
# SPDX-License-Identifier: MIT

import os
import signal
import subprocess
import time

import pytest

from conftest import RUNNER, WEATHER_BIN, clean_env
from standin import LONDON_JSON, Reply

SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]
IDS = ["SIGINT", "SIGTERM", "SIGHUP"]


def start(standin, directory, **how):
    """The program started in directory, its output on pipes."""
    return subprocess.Popen(
        RUNNER + [WEATHER_BIN, "-api", "K"], cwd=directory,
        env=clean_env(standin), stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, **how)


def wait_for(condition, what):
    deadline = time.monotonic() + 30 * (10 if RUNNER else 1)
    while not condition():
        assert time.monotonic() < deadline, what
        time.sleep(0.005)


def ended_by(process, signum):
    process.wait(timeout=30)
    assert process.returncode == -signum
    # The status a shell shows: 128 plus the signal's number.
    done = subprocess.run(["sh", "-c", f"kill -{signum.name[3:]} $$"])
    assert done.returncode == -signum


def response_file_exists(directory):
    return (directory / "weather.json").exists()


def temporary_file_exists(directory):
    return any(p.name.startswith("weather.json.") for p in directory.iterdir())


# (padding before the reply, the moment to wait for, whether to stop the run
# there so that the signal comes in that moment). A name far larger than a
# pipe holds, and a pipe nobody reads, make the run wait inside its report
# with weather.json in place; 15 MiB of padding make its write take long
# enough to be caught with only the temporary file there.
MOMENTS = [
    ("response-file", 0, response_file_exists, False),
    ("temporary-file", 15 << 20, temporary_file_exists, True),
]


@pytest.mark.parametrize("signum", SIGNALS, ids=IDS)
@pytest.mark.parametrize("padding,moment,stop", [m[1:] for m in MOMENTS],
                         ids=[m[0] for m in MOMENTS])
def test_a_signal_removes_the_runs_files(standin, tmp_path, signum, padding,
                                         moment, stop):
    body = b" " * padding + LONDON_JSON.replace(
        b'"London"', b'"' + b"L" * 300_000 + b'"')
    standin.script(Reply(body=body))
    process = start(standin, tmp_path)
    try:
        wait_for(lambda: moment(tmp_path), f"no {moment.__name__}")
        if stop:
            process.send_signal(signal.SIGSTOP)
        process.send_signal(signum)
        if stop:
            process.send_signal(signal.SIGCONT)
        ended_by(process, signum)
    finally:
        process.kill()
        process.communicate()
    assert list(tmp_path.iterdir()) == []


def test_a_signal_ignored_at_start_stays_ignored(standin, tmp_path):
    # As for a background job started by a shell without job control.
    process = start(standin, tmp_path, preexec_fn=lambda: signal.signal(
        signal.SIGINT, signal.SIG_IGN))
    try:
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=60)
    finally:
        process.kill()
    assert (process.returncode, err) == (0, b"")
    assert out.endswith(b"17:52\n")
    assert list(tmp_path.iterdir()) == []


def test_a_signal_ends_a_run_stuck_writing_its_fatal_line(standin, tmp_path):
    # The run's file vanishes while it prints a report larger than a pipe;
    # the test then reads just enough for the report's long name to go out,
    # so that the rest of the report, flushed before the fatal line, finds
    # the pipe full. A signal must still end the run there.
    body = LONDON_JSON.replace(b'"London"', b'"' + b"L" * 300_000 + b'"')
    standin.script(Reply(body=body))
    whole = subprocess.run(RUNNER + [WEATHER_BIN, "-api", "K"], cwd=tmp_path,
                           env=clean_env(standin), capture_output=True,
                           timeout=60 * (10 if RUNNER else 1)).stdout
    through_name = whole.rindex(b"L") + 1
    standin.script(Reply(body=body))
    process = start(standin, tmp_path)
    try:
        wait_for(lambda: response_file_exists(tmp_path),
                 "no response file appeared")
        time.sleep(0.2)
        os.unlink(tmp_path / "weather.json")
        # Leaves 8 bytes free in the 64 KiB pipe once the name is through.
        left = through_name - (64 << 10) + 8
        while left > 0:
            left -= len(os.read(process.stdout.fileno(), min(left, 65536)))
        time.sleep(0.5)
        assert process.poll() is None, "the run did not wait on its output"
        process.send_signal(signal.SIGTERM)
        ended_by(process, signal.SIGTERM)
    finally:
        process.kill()
        process.communicate()
    assert list(tmp_path.iterdir()) == []
