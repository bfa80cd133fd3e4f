# Faults around the response file and standard output.
# SPDX-License-Identifier: MIT
"""Faults around the response file and standard output: each row gives the
exact lines on each stream, the exit status, what is left in the working
directory, and checks that the key shows nowhere."""

import os
import re
import resource
import signal
import socket
import stat
import subprocess

import pytest

from conftest import (LEFT_ALONE, RUNNER, SLOWDOWN, WEATHER_BIN, Hold,
                      clean_env, faults, memory_measured,
                      run_with_peak_memory)
from standin import LONDON_JSON, Reply

KEY = "K3Y-faults-s3cr3t"
ARGS = ["-city", "London", "-code", "uk", "-api", KEY]
FAILED = b"4xx error, please try again!\n"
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


def make_socket(path):
    with socket.socket(socket.AF_UNIX) as sock:
        sock.bind(str(path))


def make_device(path):
    if os.geteuid() != 0:
        pytest.skip("making a device node needs root")
    os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))


# What may stand at weather.json: none of it is the run's.
STANDING = {
    "regular-file": lambda d: (d / "weather.json").write_text("my reply"),
    "hard-link": lambda d: ((d / "saved").write_text("my reply"),
                            os.link(d / "saved", d / "weather.json")),
    "fifo": lambda d: os.mkfifo(d / "weather.json"),
    "socket": lambda d: make_socket(d / "weather.json"),
    "device": lambda d: make_device(d / "weather.json"),
    "link-to-file": lambda d: ((d / "target").write_text("keep"),
                               (d / "weather.json").symlink_to("target")),
    "dangling-link": lambda d: (d / "weather.json").symlink_to("/nonexistent"),
    "directory": lambda d: ((d / "weather.json").mkdir(),
                            (d / "weather.json" / "inside").write_text("x")),
}


def snapshot(directory):
    """Each name with its inode, link count, mode and, for a regular file,
    its contents."""
    found = {}
    for path in directory.rglob("*"):
        info = path.lstat()
        found[str(path.relative_to(directory))] = (
            info.st_ino, info.st_nlink, info.st_mode,
            path.read_bytes() if stat.S_ISREG(info.st_mode) else None)
    return found


FILE_EXISTS = (STAMP + b"failed creating file: open weather.json: "
               b"file exists\n" + LEFT_ALONE)


@pytest.mark.parametrize("make", STANDING.values(), ids=STANDING.keys())
def test_what_stands_at_the_name_is_left_as_it_was(run_weather, standin,
                                                   tmp_path, make):
    make(tmp_path)
    before = snapshot(tmp_path)
    result = run_weather(ARGS)
    assert (result.status, result.out) == (1, b"")
    assert re.fullmatch(FILE_EXISTS, result.err), result.err
    assert snapshot(tmp_path) == before
    # Found before the request: none was spent.
    assert standin.requests == []
    no_key(result.out, result.err)


@pytest.mark.parametrize("fault", ["", "no-rename-flag", "no-flock"],
                         ids=["rename", "link", "unlocked"])
def test_a_name_taken_while_the_reply_is_written(standin, tmp_path, fault):
    # The name is free before the request and taken (by a file of the
    # user's, a hard link to it elsewhere) when the run puts its file in
    # place: that step itself refuses, whether it renames or links, and
    # after a bounded wait where the directory cannot be locked.
    work = tmp_path / "work"
    work.mkdir()
    hold = Hold(tmp_path)
    process = subprocess.Popen(
        RUNNER + [WEATHER_BIN] + ARGS, cwd=work,
        env=clean_env(standin, faults("hold-write", fault, hold=hold)),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        hold.wait(process)
        (work / "weather.json").write_text("my reply")
        os.link(work / "weather.json", tmp_path / "elsewhere")
        before = snapshot(work)
        del before[next(n for n in before if n.startswith("weather.json."))]
        hold.release()
        out, err = process.communicate(timeout=60)
    finally:
        hold.release()
        process.kill()
    assert (process.returncode, out) == (1, b"")
    assert re.fullmatch(FILE_EXISTS, err), err
    assert snapshot(work) == before
    assert (tmp_path / "elsewhere").read_text() == "my reply"
    no_key(out, err)


@pytest.mark.parametrize("limit", [
    pytest.param(0, marks=pytest.mark.skipif(
        bool(RUNNER), reason="valgrind writes files of its own first")),
    100])
def test_response_file_that_cannot_be_written_whole(standin, tmp_path,
                                                    limit):
    def limit_file_size():
        # SIGXFSZ as a shell leaves it: its default ends the process unless
        # the program ignores it.
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    done = subprocess.run(RUNNER + [WEATHER_BIN] + ARGS, cwd=tmp_path,
                          env=clean_env(standin), capture_output=True,
                          timeout=60, preexec_fn=limit_file_size)
    assert (done.returncode, done.stdout) == (1, b"")
    assert re.fullmatch(STAMP + b"failed writing to file: write weather.json: "
                        b"file too large\n", done.stderr), done.stderr
    # What was written is removed before the run ends.
    assert list(tmp_path.iterdir()) == []
    no_key(done.stdout, done.stderr)


def test_a_failed_close_is_a_failed_write(run_weather, tmp_path):
    # As on a network file system that reports a lost write only there.
    result = run_weather(ARGS, env_extra=faults("close-eio"))
    assert (result.status, result.out) == (1, b"")
    assert re.fullmatch(STAMP + b"failed writing to file: write weather.json: "
                        b"input/output error\n", result.err), result.err
    assert list(tmp_path.iterdir()) == []
    no_key(result.out, result.err)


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
    # The run's file is removed by someone else during its step: the run
    # still reads what it received, prints the report, then ends with the
    # removal's fatal line.
    work = tmp_path / "work"
    work.mkdir()
    hold = Hold(tmp_path)
    process = subprocess.Popen(
        RUNNER + [WEATHER_BIN] + ARGS, cwd=work,
        env=clean_env(standin, faults("hold-read", hold=hold)),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        hold.wait(process)
        os.unlink(work / "weather.json")
        hold.release()
        out, err = process.communicate(timeout=60)
    finally:
        hold.release()
        process.kill()
    assert process.returncode == 1
    assert REPORT.match(out), out
    assert re.fullmatch(STAMP + b"remove weather.json: no such file or "
                        b"directory\n", err), err
    assert list(work.iterdir()) == []


@memory_measured
def test_memory_running_out_after_the_fetch(standin, tmp_path):
    # A reply with a 15 MiB name; reading it back and decoding it needs
    # about twice as much again. From the tightest limit up, memory runs out
    # during the fetch, then after it, then suffices; where those limits lie
    # depends on the machine's libraries and on how the program was built
    # (here 36, 40-56 and 64 MiB; Debian's package, with the shared C++
    # runtime and Boost.JSON, suffices from 72 MiB).
    body = LONDON_JSON.replace(b'"London"', b'"' + b"L" * (15 << 20) + b'"')
    phases = ["during the fetch", "after the fetch", "report"]
    outcomes = []
    for mib in (32, 36, 40, 44, 48, 52, 56, 64, 80, 96):
        standin.script(Reply(body=body))
        limit = mib << 20
        done = subprocess.run(
            [WEATHER_BIN] + ARGS, cwd=tmp_path, env=clean_env(standin),
            capture_output=True, timeout=60, preexec_fn=lambda: (
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))))
        # One line, never an abort, nothing left.
        if done.returncode == 0:
            outcomes.append("report")
            assert REPORT.match(done.stdout), mib
        elif done.stdout:
            outcomes.append("during the fetch")
            assert (done.returncode, done.stdout, done.stderr) == (
                1, b"out of memory while reading the reply\n" + FAILED,
                b""), mib
        else:
            outcomes.append("after the fetch")
            assert done.returncode == 1, mib
            assert re.fullmatch(STAMP + b"out of memory\n", done.stderr), (
                mib, done.stderr)
        assert list(tmp_path.iterdir()) == [], mib
        no_key(done.stdout, done.stderr)
    assert outcomes == sorted(outcomes, key=phases.index), outcomes
    assert "after the fetch" in outcomes, outcomes
    assert outcomes[-1] == "report", outcomes


@pytest.mark.parametrize("kib", [64, 256, 512, 1024])
def test_a_small_stack_still_decodes_the_deepest_reply(run_weather, standin,
                                                       tmp_path, kib):
    # 10,000 levels with the outer object, the deepest reply decoded.
    body = (LONDON_JSON[:-1] + b',"deep":' + b"[" * 9999 + b"]" * 9999 +
            b"}")
    standin.script(Reply(body=body))
    limit = kib << 10
    done = subprocess.run(
        RUNNER + [WEATHER_BIN] + ARGS, cwd=tmp_path, env=clean_env(standin),
        capture_output=True, timeout=60 * SLOWDOWN, preexec_fn=lambda: (
            resource.setrlimit(resource.RLIMIT_STACK, (limit, limit))))
    assert (done.returncode, done.stderr) == (0, b""), done
    assert REPORT.match(done.stdout), done.stdout
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("levels, reported", [(1, True), (9999, False)],
                         ids=["plain", "deepest"])
def test_no_thread_for_the_decoder(standin, tmp_path, levels, reported):
    # Memory so short that the decoder's thread gets no stack (as under a
    # tight ulimit -v): the run decodes on its own small stack, where a
    # plain reply still gives the report and a deep one is refused, never
    # a crash that leaves weather.json.
    body = (LONDON_JSON[:-1] + b',"deep":' + b"[" * levels + b"]" * levels +
            b"}")
    standin.script(Reply(body=body))
    limit = 256 << 10
    done = subprocess.run(
        RUNNER + [WEATHER_BIN] + ARGS, cwd=tmp_path,
        env=clean_env(standin, faults("no-decode-thread")),
        capture_output=True, timeout=60 * SLOWDOWN, preexec_fn=lambda: (
            resource.setrlimit(resource.RLIMIT_STACK, (limit, limit))))
    if reported:
        assert (done.returncode, done.stderr) == (0, b""), done
        assert REPORT.match(done.stdout), done.stdout
    else:
        assert (done.returncode, done.stderr) == (1, b""), done
        assert re.fullmatch(rb"\d\d/\d\d/\d{4} \d\d:\d\d\nNo weather data in "
                            rb"the reply\.\n", done.stdout), done.stdout
    assert list(tmp_path.iterdir()) == []
    no_key(done.stdout, done.stderr)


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
