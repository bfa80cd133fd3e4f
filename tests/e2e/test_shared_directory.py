# Runs that share a working directory, each with its own reply and file.
# SPDX-License-Identifier: MIT
"""Runs that share a working directory: each reads back what it received,
prints its own report and removes its own file, and none ever meets
another's weather.json, also where the directory cannot be locked."""

import os
import subprocess
import time

import pytest

from conftest import RUNNER, SLOWDOWN, WEATHER_BIN, Hold, clean_env, faults
from standin import Gate, Reply

# Under valgrind each run costs a core for seconds: fewer at once, so that
# the four machines below side by side stay within the TLS time limit.
RUNS = 6 if RUNNER else 12
ROUNDS = int(os.environ.get("WEATHER_CONCURRENT_ROUNDS") or
             (3 if RUNNER else 20))

# Machines that cannot give the run what it could use: no inotify instance
# (a user at the default limit), no lock on the directory (some network
# file systems), and no lock nor the rename that refuses to replace.
MACHINES = {
    "plain": (),
    "no-inotify": ("no-inotify",),
    "no-flock": ("no-flock",),
    "no-flock-no-rename-flag": ("no-flock", "no-rename-flag"),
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


@pytest.mark.parametrize("shim, held_for", [
    # Longer than a taken name is tried again: many runs of large replies
    # can keep the lock that long between them.
    ((), 3.0),
    (("no-flock",), 0.5),
], ids=["locked", "unlocked"])
def test_a_run_waits_while_another_holds_the_name(standin, tmp_path, shim,
                                                  held_for):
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
        time.sleep(held_for)
        assert second.poll() is None, second.communicate()
        hold.release()
        for run, city in ((first, "First"), (second, "Second")):
            out, err = run.communicate(timeout=60 * SLOWDOWN)
            assert (run.returncode, err) == (0, b""), (city, err)
            assert f"📍Location: {city}, GB\n".encode() in out
    finally:
        hold.release()
        for run in (first, second):
            if run is not None:
                run.kill()
                run.communicate()
    assert list(work.iterdir()) == []
