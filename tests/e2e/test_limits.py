"""Replies that would hold the run for ever or fill the memory and the disk:
a transfer that stalls or trickles ends after 30 s, one that keeps moving
does not; a body over 16 MiB after decoding ends as it arrives."""

import os
import re
import subprocess

import pytest

from conftest import RUNNER, SLOWDOWN, WEATHER_BIN, clean_env
from standin import LONDON_JSON, Reply

KEY = "K3Y-limits-s3cr3t"
ARGS = ["-city", "London", "-code", "uk", "-api", KEY]
FAILED = b"4xx error, please try again!\n"
LOCATION = "📍Location: London, GB\n".encode()
TOO_SLOW = (b"Operation too slow. Less than 1 bytes/sec transferred the last "
            b"30 seconds\n")
TOO_LARGE = b"the reply is larger than 16 MiB\n"
LIMIT = 16 << 20


def assert_failed(result, tmp_path, line):
    assert (result.status, result.out, result.err) == (1, line + FAILED, b"")
    assert list(tmp_path.iterdir()) == []
    for stream in (result.out, result.err):
        assert KEY.encode() not in stream


# Each takes 30 s by nature; they run beside the other tests.
@pytest.mark.parametrize("reply", [
    Reply(stall=90),
    Reply(pause_at=0, pause=90),
    Reply(pause_at=len(LONDON_JSON) // 2, pause=90),
    Reply(trickle=3),
], ids=["request-never-answered", "headers-then-nothing",
        "half-a-body-then-nothing", "a-byte-every-3s"])
def test_a_stalled_transfer_ends_after_30s(standin, run_weather, tmp_path,
                                           reply):
    standin.script(reply)
    result = run_weather(ARGS, timeout=120)
    assert_failed(result, tmp_path, TOO_SLOW)
    # libcurl averages the speed over the last 5 to 6 s: bytes just before
    # the stall push its end back by as much.
    assert 30 <= result.seconds < 38 * SLOWDOWN, result.seconds
    print(f"stall ended after {result.seconds:.1f} s")


def test_a_reply_that_starts_late_but_moves_succeeds(standin, run_weather,
                                                     tmp_path):
    standin.script(Reply(stall=20))
    result = run_weather(ARGS, timeout=120)
    assert result.status == 0, result
    assert LOCATION in result.out
    assert result.seconds >= 20
    assert list(tmp_path.iterdir()) == []


def padded(size):
    """The London reply after spaces, size bytes in all."""
    return b" " * (size - len(LONDON_JSON)) + LONDON_JSON


def test_a_reply_of_exactly_16_mib_is_reported(standin, run_weather,
                                               tmp_path):
    standin.script(Reply(body=padded(LIMIT), chunked=True))
    result = run_weather(ARGS)
    assert result.status == 0, result
    assert LOCATION in result.out
    assert list(tmp_path.iterdir()) == []


# Counted as the body arrives after decoding: the announced length, when
# there is one, is of the gzip stream, or absent.
@pytest.mark.parametrize("reply", [
    Reply(body=padded(LIMIT + 1)),
    Reply(body=padded(LIMIT + 1), chunked=True),
    Reply(body=padded(LIMIT + 1), gzip=True),
], ids=["announced", "chunked", "gzip"])
def test_a_reply_over_16_mib_fails(standin, run_weather, tmp_path, reply):
    standin.script(reply)
    result = run_weather(ARGS)
    assert_failed(result, tmp_path, TOO_LARGE)


@pytest.mark.skipif(os.environ.get("WEATHER_SANITIZED") == "1" or RUNNER,
                    reason="the checker's own memory hides the program's")
def test_a_gzip_bomb_fails_early_in_little_memory(standin, tmp_path):
    # About 1 MiB on the wire that decodes to 1 GiB of spaces.
    standin.script(Reply(bomb=1 << 30))
    done = subprocess.run(
        ["/usr/bin/time", "-f", "%M", WEATHER_BIN] + ARGS, cwd=tmp_path,
        env=clean_env(standin), capture_output=True, timeout=60)
    assert (done.returncode, done.stdout) == (1, TOO_LARGE + FAILED)
    peak_mib = int(done.stderr.split()[-1]) / 1024
    assert peak_mib < 64, peak_mib
    assert list(tmp_path.iterdir()) == []


def test_a_gzip_bomb_fails_under_any_checker(standin, run_weather, tmp_path):
    standin.script(Reply(bomb=1 << 30))
    result = run_weather(ARGS)
    assert_failed(result, tmp_path, TOO_LARGE)
    assert result.seconds < 10 * SLOWDOWN
