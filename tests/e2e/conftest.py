# Fixtures for the end-to-end tests: the stand-in and a way to run weather.
# SPDX-License-Identifier: MIT
"""Fixtures for the end-to-end tests: the stand-in and a way to run weather.

standin: the local stand-in of the service (see standin.py), started once
per session and reset before each test: empty script, no records, the
London reply as default.

run_weather(args, ...): runs the program in the test's temporary directory
with a clean environment that points at the stand-in; see Runner.__call__.

faults(...): the environment that preloads the fault shim
(tests/shim/fault_shim.c); Hold: a moment where the shim stops the run.
"""

import ctypes
import os
import pathlib
import pty
import shlex
import subprocess
import sys
import threading
import time
import tty

import pytest

sys.path.insert(0, os.path.dirname(__file__))

from standin import StandIn  # noqa: E402

REPO = pathlib.Path(__file__).resolve().parents[2]
WEATHER_BIN = os.path.abspath(
    os.environ.get("WEATHER_BIN") or REPO / "build" / "weather")
# A command that runs the program, such as valgrind with its options; the
# program path stays argument 0 of the program itself.
RUNNER = shlex.split(os.environ.get("WEATHER_RUNNER", ""))
# How much longer than a plain run a run may take: start-up under valgrind
# costs seconds.
SLOWDOWN = 10 if RUNNER else 1

# Built beside the program; preloaded by tests that need a call to fail.
FAULT_SHIM = os.path.abspath(
    os.environ.get("WEATHER_FAULT_SHIM") or
    REPO / "build" / "libweather_fault_shim.so")

# The line after the fatal line of a taken name: the file stays, and may go.
LEFT_ALONE = (rb"weather\.json in /\S+ is not this run's and is left alone: "
              rb"remove it if no weather run is going\n")

# libcurl's codes of the failures whose words tests take from libcurl itself.
CURLE_COULDNT_CONNECT = 7
CURLE_OPERATION_TIMEDOUT = 28


def libcurl_says(code):
    """The installed libcurl's own words for a failure code
    (curl_easy_strerror): they differ from one libcurl version to the next
    ("Couldn't connect to server" in 7.88, "Could not connect to server" in
    8.14), and the program passes them on as they are."""
    libcurl = ctypes.CDLL("libcurl.so.4")
    libcurl.curl_easy_strerror.restype = ctypes.c_char_p
    libcurl.curl_easy_strerror.argtypes = [ctypes.c_int]
    return libcurl.curl_easy_strerror(code).decode()


def either(*patterns):
    """A regular expression matching any of the patterns: the words of one
    failure as the libcurl versions of the supported releases give them."""
    return "(?:" + "|".join(patterns) + ")"


# Passed through from the test's own environment, for sanitizer builds.
_PASSED_THROUGH = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
                   "LD_LIBRARY_PATH")


class Completed(tuple):
    """(status, stdout bytes, stderr bytes) of a run, with .seconds, the
    time it took, and the same three as .status, .out and .err."""

    def __new__(cls, status, out, err, seconds):
        self = super().__new__(cls, (status, out, err))
        self.status, self.out, self.err, self.seconds = (status, out, err,
                                                         seconds)
        return self


def clean_env(stand_in=None, env_extra=None):
    """The environment of a run: PATH, LANG=C.UTF-8, TZ=UTC, TERM=xterm, the
    stand-in's HTTPS_PROXY and SSL_CERT_FILE, and nothing else inherited
    (no proxy variable, no NO_COLOR). env_extra adds or replaces variables;
    a value of None removes one."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
           "LANG": "C.UTF-8", "TZ": "UTC", "TERM": "xterm"}
    env.update({name: os.environ[name] for name in _PASSED_THROUGH
                if name in os.environ})
    if stand_in is not None:
        env.update(stand_in.env())
    for name, value in (env_extra or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def faults(*names, hold=None):
    """env_extra for a run with the fault shim preloaded doing names (see
    the shim's first lines), and holding at hold (a Hold), if given."""
    if not os.path.exists(FAULT_SHIM):
        pytest.fail(f"no fault shim at {FAULT_SHIM}: build it first or set "
                    "WEATHER_FAULT_SHIM")
    # A sanitized program wants its runtime first; the shim is not
    # sanitized and only passes calls on.
    asan = os.environ.get("ASAN_OPTIONS", "")
    env = {"LD_PRELOAD": FAULT_SHIM, "WEATHER_FAULTS": ",".join(names),
           "ASAN_OPTIONS": (asan + ":" if asan else "") +
           "verify_asan_link_order=0"}
    if hold is not None:
        env["WEATHER_HOLD"] = str(hold.marker)
    return env


class Hold:
    """Where the fault shim stops a run (its hold-write or hold-read): the
    shim makes the marker file, then waits until it is gone."""

    def __init__(self, directory):
        self.marker = directory / "held"

    def wait(self, process, timeout=30 * SLOWDOWN):
        """Waits until process is held there."""
        deadline = time.monotonic() + timeout
        while not self.marker.exists():
            assert process.poll() is None, "the run ended before the hold"
            assert time.monotonic() < deadline, "the run never got there"
            time.sleep(0.005)

    def release(self):
        self.marker.unlink(missing_ok=True)


class Runner:
    def __init__(self, stand_in, cwd):
        self.stand_in = stand_in
        self.cwd = cwd

    def __call__(self, args, env_extra=None, cwd=None, stdin=None,
                 stdout=None, tty=False, timeout=None, binary=None):
        """Runs the program with args (a list) and gives back a Completed.

        env_extra: see clean_env. cwd: default the test's tmp_path.
        stdin: bytes to feed, a file object, or None for /dev/null.
        stdout: a file object to write to instead of a pipe (the result's
        stdout is then b""). tty: run with standard output on a pseudo
        terminal (raw mode, so line ends arrive unchanged) and return what
        it received. binary: another program path instead of weather.
        timeout: default 60 s, ten times that under a runner such as
        valgrind, which may need minutes for a 16 MiB reply.
        """
        if timeout is None:
            timeout = 60 * SLOWDOWN
        binary = binary or WEATHER_BIN
        if not os.access(binary, os.X_OK):
            pytest.fail(f"no program at {binary}: build it first or set "
                        "WEATHER_BIN")
        command = RUNNER + [binary] + [str(arg) for arg in args]
        env = clean_env(self.stand_in, env_extra)
        cwd = str(cwd if cwd is not None else self.cwd)
        feed = None
        if isinstance(stdin, (bytes, bytearray)):
            feed, stdin = bytes(stdin), subprocess.PIPE
        elif stdin is None:
            stdin = subprocess.DEVNULL
        started = time.monotonic()
        if tty:
            status, out, err = _run_on_pty(command, env, cwd, stdin, feed,
                                           timeout)
        else:
            done = subprocess.run(
                command, env=env, cwd=cwd, input=feed,
                stdin=None if feed is not None else stdin,
                stdout=stdout if stdout is not None else subprocess.PIPE,
                stderr=subprocess.PIPE, timeout=timeout)
            status, out, err = done.returncode, done.stdout or b"", done.stderr
        return Completed(status, out, err, time.monotonic() - started)


def _emulated():
    """Whether this runs under a CPU emulator (qemu-user, as for Debian's
    arm64 on an x86 machine): the kernel's architecture is then of another
    family than the one a process sees. 32-bit on a 64-bit kernel of the
    same family is native."""
    try:
        kernel = pathlib.Path("/proc/sys/kernel/arch").read_text().strip()
    except OSError:
        return False

    def family(machine):
        if machine == "x86_64" or machine in ("i386", "i486", "i586", "i686"):
            return "x86"
        return "arm" if machine.startswith(("aarch64", "arm")) else machine

    return family(kernel) != family(os.uname().machine)


EMULATED = _emulated()

# Under emulation, the emulator's own memory and slowness hide the program's,
# its command line is the emulator's, and its network set-up is partial: the
# tests that measure those run on native machines only.
native_only = pytest.mark.skipif(
    EMULATED, reason="under a CPU emulator: run it on a native machine")

# Memory bounds mean nothing under a sanitizer, valgrind or an emulator.
memory_measured = pytest.mark.skipif(
    os.environ.get("WEATHER_SANITIZED") == "1" or bool(RUNNER) or EMULATED,
    reason="the checker's or emulator's own memory hides the program's")


def run_with_peak_memory(stand_in, cwd, args, timeout=120):
    """(status, stdout, peak resident memory in MiB) of one plain run, by
    GNU time's maximum resident set size."""
    done = subprocess.run(["/usr/bin/time", "-f", "%M", WEATHER_BIN] + args,
                          cwd=cwd, env=clean_env(stand_in),
                          capture_output=True, timeout=timeout)
    return done.returncode, done.stdout, int(done.stderr.split()[-1]) / 1024


def _run_on_pty(command, env, cwd, stdin, feed, timeout):
    master, slave = pty.openpty()
    tty.setraw(slave)
    try:
        process = subprocess.Popen(command, env=env, cwd=cwd, stdin=stdin,
                                   stdout=slave, stderr=subprocess.PIPE)
    finally:
        os.close(slave)
    errors = []

    def collect_stderr():
        try:
            errors.append(process.communicate(feed, timeout)[1])
        except subprocess.TimeoutExpired:
            process.kill()  # ends the terminal reader below too
            errors.append(process.communicate()[1])

    reader = threading.Thread(target=collect_stderr)
    reader.start()
    chunks = []
    try:
        while True:
            chunk = os.read(master, 65536)
            if not chunk:
                break
            chunks.append(chunk)
    except OSError:  # EIO once the last writer has closed the terminal
        pass
    finally:
        os.close(master)
    reader.join()
    return process.returncode, b"".join(chunks), errors[0] if errors else b""


@pytest.fixture(scope="session")
def standin_session():
    with StandIn() as stand_in:
        yield stand_in


@pytest.fixture
def standin(standin_session):
    standin_session.reset()
    yield standin_session


@pytest.fixture
def run_weather(standin, tmp_path):
    return Runner(standin, tmp_path)
