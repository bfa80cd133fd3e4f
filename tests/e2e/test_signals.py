"""A run ended by SIGINT, SIGTERM or SIGHUP removes its files first, then
ends as the signal would: a shell sees 130, 143 or 129."""

import signal
import subprocess
import time

import pytest

from conftest import RUNNER, WEATHER_BIN, clean_env
from standin import LONDON_JSON, Reply

SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]
IDS = ["SIGINT", "SIGTERM", "SIGHUP"]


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


@pytest.mark.parametrize("signum", SIGNALS, ids=IDS)
def test_signal_while_the_response_file_exists(standin, tmp_path, signum):
    # A name far larger than a pipe holds, and a pipe nobody reads: the run
    # waits inside its report with weather.json in place.
    body = LONDON_JSON.replace(b'"London"', b'"' + b"L" * 300_000 + b'"')
    standin.script(Reply(body=body))
    process = subprocess.Popen(
        RUNNER + [WEATHER_BIN, "-api", "K"], cwd=tmp_path,
        env=clean_env(standin), stdout=subprocess.PIPE,
        stderr=subprocess.PIPE)
    try:
        wait_for(lambda: (tmp_path / "weather.json").exists(),
                 "no response file appeared")
        time.sleep(0.1)
        process.send_signal(signum)
        ended_by(process, signum)
    finally:
        process.kill()
        process.communicate()
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("signum", SIGNALS, ids=IDS)
def test_signal_while_the_reply_is_written(standin, tmp_path, signum):
    # Stops the run inside its write of a large reply, so that only the
    # temporary file exists, then lets the signal in. Should the write be
    # over by then, the report, larger than a pipe, still holds the run.
    body = b" " * (15 << 20) + LONDON_JSON.replace(
        b'"London"', b'"' + b"L" * 300_000 + b'"')
    standin.script(Reply(body=body))
    process = subprocess.Popen(
        RUNNER + [WEATHER_BIN, "-api", "K"], cwd=tmp_path,
        env=clean_env(standin), stdout=subprocess.PIPE,
        stderr=subprocess.PIPE)
    try:
        wait_for(lambda: any(p.name.startswith("weather.json.")
                             for p in tmp_path.iterdir()),
                 "no temporary file appeared")
        process.send_signal(signal.SIGSTOP)
        process.send_signal(signum)
        process.send_signal(signal.SIGCONT)
        ended_by(process, signum)
    finally:
        process.kill()
        process.communicate()
    assert list(tmp_path.iterdir()) == []


def test_a_signal_ignored_at_start_stays_ignored(standin, tmp_path):
    # As for a background job started by a shell without job control.
    process = subprocess.Popen(
        RUNNER + [WEATHER_BIN, "-api", "K"], cwd=tmp_path,
        env=clean_env(standin), stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
    try:
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=60)
    finally:
        process.kill()
    assert (process.returncode, err) == (0, b"")
    assert out.endswith(b"17:52\n")
    assert list(tmp_path.iterdir()) == []
