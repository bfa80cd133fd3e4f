"""Faults around the response file and standard output: each row gives the
exact lines on each stream, the exit status, what is left in the working
directory, and checks that the key shows nowhere."""
# SPDX-License-Identifier: MIT

import os
import re
import resource
import select
import signal
import subprocess
import time

import pytest

from conftest import (RUNNER, WEATHER_BIN, clean_env, memory_measured,
                      run_with_peak_memory)
from standin import LONDON_JSON, Reply

KEY = "K3Y-faults-s3cr3t"
ARGS = ["-city", "London", "-code", "uk", "-api", KEY]
STAMP = rb"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "
REPORT = re.compile(rb"\d\d/\d\d/\d{4} \d\d:\d\d\n\xe2\x9a\x99.*17:52\n\Z",
                    re.DOTALL)


def no_key(*streams):
    for stream in streams:
        assert KEY.encode() not in stream


def read_only(directory):
    """A command prefix that runs the program with directory read-only:
    a read-only bind mount in a private mount namespace for root (whom
    permission bits do not stop), the permission bits otherwise."""
    if os.geteuid() != 0:
        directory.chmod(0o555)
        return []
    return ["unshare", "--mount", "sh", "-c",
            f'mount --bind -o ro "{directory}" "{directory}" && '
            f'cd "{directory}" && exec "$@"',
            "sh"]


def test_read_only_working_directory(standin, tmp_path):
    prefix = read_only(tmp_path)
    done = subprocess.run(prefix + RUNNER + [WEATHER_BIN] + ARGS, cwd=tmp_path,
                          env=clean_env(standin), capture_output=True,
                          timeout=60)
    reason = b"read-only file system" if prefix else b"permission denied"
    assert (done.returncode, done.stdout) == (1, b"")
    assert re.fullmatch(STAMP + b"failed creating file: open weather.json: "
                        + reason + b"\n", done.stderr), done.stderr
    assert list(tmp_path.iterdir()) == []
    no_key(done.stdout, done.stderr)


@pytest.mark.parametrize("make, message, left", [
    (lambda d: (d / "weather.json").mkdir(),
     b"failed creating file: open weather.json: is a directory",
     ["weather.json"]),
    (lambda d: ((d / "target").write_text("keep"),
                (d / "weather.json").symlink_to("target")),
     b"failed creating file: open weather.json: too many levels of "
     b"symbolic links",
     ["target", "weather.json"]),
    (lambda d: ((d / "weather.json").symlink_to("/nonexistent/x")),
     b"failed creating file: open weather.json: too many levels of "
     b"symbolic links",
     ["weather.json"]),
], ids=["directory", "link-to-file", "dangling-link"])
def test_what_stands_in_place_of_the_response_file(run_weather, tmp_path,
                                                   make, message, left):
    make(tmp_path)
    result = run_weather(ARGS)
    assert (result.status, result.out) == (1, b"")
    assert re.fullmatch(STAMP + message + b"\n", result.err), result.err
    assert sorted(p.name for p in tmp_path.iterdir()) == left
    if (tmp_path / "target").exists():
        assert (tmp_path / "target").read_text() == "keep"
    no_key(result.out, result.err)


def test_response_file_that_cannot_be_written_whole(standin, tmp_path):
    def limit_file_size():
        # The limit makes write() fail with EFBIG; ignoring SIGXFSZ (which
        # exec keeps) stops the signal from ending the run first.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))

    done = subprocess.run(RUNNER + [WEATHER_BIN] + ARGS, cwd=tmp_path,
                          env=clean_env(standin), capture_output=True,
                          timeout=60, preexec_fn=limit_file_size)
    assert (done.returncode, done.stdout) == (1, b"")
    assert re.fullmatch(STAMP + b"failed writing to file: write weather.json: "
                        b"file too large\n", done.stderr), done.stderr
    # What was written is removed before the run ends.
    assert list(tmp_path.iterdir()) == []
    no_key(done.stdout, done.stderr)


def test_full_file_system(standin, tmp_path):
    if os.geteuid() != 0:
        pytest.skip("mounting a small file system needs root")
    # 16 KiB of tmpfs in a private mount namespace, and a reply of 64 KiB.
    body = b" " * (64 << 10) + LONDON_JSON
    standin.script(Reply(body=body))
    script = (f'mount -t tmpfs -o size=16k tmpfs "{tmp_path}" && '
              f'cd "{tmp_path}" && "$@"; status=$?; '
              'echo "left:$(ls -A)"; exit $status')
    done = subprocess.run(["unshare", "--mount", "--propagation", "private",
                           "sh", "-c", script, "sh"] + RUNNER + [WEATHER_BIN]
                          + ARGS, cwd=tmp_path, env=clean_env(standin),
                          capture_output=True, timeout=60)
    assert (done.returncode, done.stdout) == (1, b"left:\n"), done
    assert re.fullmatch(STAMP + b"failed writing to file: write weather.json: "
                        b"no space left on device\n", done.stderr), done.stderr
    no_key(done.stdout, done.stderr)


def full_output():
    return {"stdout": open("/dev/full", "wb")}


def closed_output():
    return {"stdout": None, "preexec_fn": lambda: os.close(1)}


def output_without_reader():
    read_end, write_end = os.pipe()
    os.close(read_end)
    return {"stdout": os.fdopen(write_end, "wb")}


@pytest.mark.parametrize("output, reason", [
    (full_output, b"no space left on device"),
    # Had the response file taken descriptor 1, the report would be in it.
    (closed_output, b"bad file descriptor"),
    (output_without_reader, b"broken pipe"),
], ids=["full", "closed", "reader-gone"])
def test_standard_output_that_cannot_take_the_report(standin, tmp_path,
                                                     output, reason):
    how = output()
    try:
        done = subprocess.run(RUNNER + [WEATHER_BIN] + ARGS, cwd=tmp_path,
                              env=clean_env(standin), stderr=subprocess.PIPE,
                              timeout=60, **how)
    finally:
        if how["stdout"] is not None:
            how["stdout"].close()
    assert done.returncode == 1
    assert re.fullmatch(STAMP + b"failed writing to standard output: " +
                        reason + b"\n", done.stderr), done.stderr
    assert list(tmp_path.iterdir()) == []
    no_key(done.stderr)


def test_response_file_vanishing_before_its_removal(standin, tmp_path):
    # A name far larger than a pipe holds: the run blocks while printing the
    # report, with the file written and read back, until the test reads.
    body = LONDON_JSON.replace(b'"London"', b'"' + b"L" * 300_000 + b'"')
    standin.script(Reply(body=body))
    process = subprocess.Popen(RUNNER + [WEATHER_BIN] + ARGS, cwd=tmp_path,
                               env=clean_env(standin), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    try:
        ready, _, _ = select.select([process.stdout], [], [], 30)
        assert ready, "the report never started"
        time.sleep(0.2)  # the pipe fills; the run waits inside the report
        os.unlink(tmp_path / "weather.json")
        out, err = process.communicate(timeout=30)
    finally:
        process.kill()
    assert process.returncode == 1
    assert out.endswith(b"17:52\n") and out.count(b"L" * 300_000) == 1
    assert re.fullmatch(STAMP + b"remove weather.json: no such file or "
                        b"directory\n", err), err
    assert list(tmp_path.iterdir()) == []


@memory_measured
def test_the_largest_reply_costs_about_its_size_in_memory(standin, tmp_path):
    size = 16 << 20
    body = b" " * (size - len(LONDON_JSON)) + LONDON_JSON
    standin.script(Reply(body=body))
    status, out, peak_mib = run_with_peak_memory(standin, tmp_path, ARGS)
    assert status == 0
    assert REPORT.match(out)
    # The body, then the file's contents read back, never both at once, on
    # top of the program's own ~13 MiB.
    assert peak_mib < 16 + 20, peak_mib
    assert list(tmp_path.iterdir()) == []
