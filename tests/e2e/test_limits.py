# The request's time and size limits, each waited out.
# SPDX-License-Identifier: MIT
"""The request's limits, each waited out: a TLS handshake that never ends
(10 s), a connection attempt never answered (30 s), a transfer that stalls
or trickles (30 s without 1 byte a second), while one that keeps moving has
no limit; and a body over 16 MiB after decoding, refused as it arrives. The
slow ones sit in this file of their own, which runs beside the others."""

import os
import re
import shutil
import subprocess
import time

import pytest

from conftest import (CURLE_OPERATION_TIMEDOUT, RUNNER, SLOWDOWN, WEATHER_BIN,
                      clean_env, libcurl_says, memory_measured, native_only,
                      run_with_peak_memory)
from standin import API_HOST, LONDON_JSON, Reply

# Time limits, to the second, and memory: on native machines only.
pytestmark = native_only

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
    # The stall counts against the 30 s limit together with the handshake,
    # which a runner such as valgrind makes take seconds: it is kept short
    # enough there that the limit never races the machine's speed.
    stall = 12 if RUNNER else 20
    standin.script(Reply(stall=stall))
    result = run_weather(ARGS, timeout=120 * SLOWDOWN)
    assert result.status == 0, result
    assert LOCATION in result.out
    assert result.seconds >= stall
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


@memory_measured
def test_a_gzip_bomb_fails_early_in_little_memory(standin, tmp_path):
    # About 1 MiB on the wire that decodes to 1 GiB of spaces.
    standin.script(Reply(bomb=1 << 30))
    status, out, peak_mib = run_with_peak_memory(standin, tmp_path, ARGS)
    assert (status, out) == (1, TOO_LARGE + FAILED)
    assert peak_mib < 64, peak_mib
    assert list(tmp_path.iterdir()) == []


# Bodies within 16 MiB that would cost far more decoded: a condition list of
# 7 million bare elements, and a refusal whose body is one large tree.
@memory_measured
def test_a_small_reply_builds_no_large_record(standin, tmp_path):
    conditions = (b'{"weather":[{"main":"Rain"}' + b",0" * (7 << 20) +
                  b'],"name":"London","sys":{"country":"GB"}}')
    standin.script(Reply(body=conditions, gzip=True))
    status, out, peak_mib = run_with_peak_memory(standin, tmp_path, ARGS)
    assert status == 0
    assert "Weather:🌧️ Rain ()\n".encode() in out
    assert peak_mib < 64, peak_mib
    tree = b"[" + b"0," * (7 << 20) + b"0]"
    standin.script(Reply(status=500, body=tree, gzip=True))
    status, out, peak_mib = run_with_peak_memory(standin, tmp_path, ARGS)
    assert (status, out) == (
        1, b"the service answered 500 Internal Server Error\n" + FAILED)
    assert peak_mib < 64, peak_mib
    assert list(tmp_path.iterdir()) == []


def test_a_gzip_bomb_fails_under_any_checker(standin, run_weather, tmp_path):
    standin.script(Reply(bomb=1 << 30))
    result = run_weather(ARGS)
    assert_failed(result, tmp_path, TOO_LARGE)
    assert result.seconds < 10 * SLOWDOWN


# Each limit is checked to the second where the program's clock runs: for
# the handshake from when its TLS set-up begins (the stand-in notes moments
# on either side of that), for the connection by libcurl's own count. The
# whole run adds start-up and exit, which a loaded machine makes slower and
# valgrind many times slower: that bound, which grows by the runner's
# factor, only shows that no later limit ended the run.
def within(seconds, limit, bound):
    return limit <= seconds <= bound


def test_handshake_that_never_completes_is_abandoned_after_10s(
        standin, run_weather, tmp_path):
    standin.script(Reply(tls="silent"))
    result = run_weather(ARGS)
    ended = time.monotonic()
    connection = standin.connections[0]
    assert connection.hello_at is not None, "no handshake began"
    # The clock starts when TLS set-up begins: after the tunnel is granted,
    # before the first bytes arrive (how long before depends on the load and
    # on valgrind). The exit follows the limit.
    assert ended - connection.granted_at >= 10, ended - connection.granted_at
    assert ended - connection.hello_at <= 10 + 2 * SLOWDOWN, \
        ended - connection.hello_at
    print(f"handshake abandoned {ended - connection.granted_at:.2f} s after "
          f"the tunnel, {ended - connection.hello_at:.2f} s after its bytes")
    assert within(result.seconds, 10, 15 * SLOWDOWN), result.seconds
    assert result.status == 1
    assert result.out == b"TLS handshake timed out after 10 seconds\n" + FAILED
    assert result.err == b""
    assert not (tmp_path / "weather.json").exists()
    assert KEY.encode() not in result.out + result.err
    assert standin.requests == []


# The service's address, a documentation address, is black-holed in a
# private network namespace: an nftables rule drops every packet to it, so
# the connection attempt is never answered, neither accepted nor refused.
# /etc/hosts (bind-mounted in a private mount namespace) gives the service's
# name that address, and NO_PROXY sends the request straight to it.
BLACK_HOLE = "192.0.2.80"
NAMESPACE_SETUP = f"""set -e
mount --bind "$HOSTS" /etc/hosts
ip link set lo up
ip address add {BLACK_HOLE}/32 dev lo
nft -f - <<'RULES'
table inet weather_test {{
  chain input {{
    type filter hook input priority 0; policy accept;
    ip daddr {BLACK_HOLE} drop
  }}
}}
RULES
exec "$@"
"""


@pytest.mark.skipif(os.geteuid() != 0,
                    reason="a private network namespace needs root")
@pytest.mark.skipif(not (shutil.which("nft") and shutil.which("ip")
                         and shutil.which("unshare")),
                    reason="nft, ip or unshare is missing: run "
                           "scripts/install-deps")
def test_connection_never_answered_is_abandoned_after_30s(tmp_path):
    hosts = tmp_path / "hosts"
    hosts.write_text(f"127.0.0.1 localhost\n{BLACK_HOLE} {API_HOST}\n")
    env = clean_env(env_extra={"HTTPS_PROXY": None, "NO_PROXY": API_HOST})
    env["HOSTS"] = str(hosts)
    command = (["unshare", "--net", "--mount", "sh", "-c", NAMESPACE_SETUP,
                "sh"] + RUNNER + [WEATHER_BIN] + ARGS)
    started = time.monotonic()
    done = subprocess.run(command, cwd=tmp_path, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=60 * SLOWDOWN)
    seconds = time.monotonic() - started
    assert within(seconds, 30, 35 * SLOWDOWN), seconds
    assert done.returncode == 1, done
    # libcurl words the timeout by where it notices it: in the connection
    # attempt, or between two of its steps (seen under valgrind), and each
    # version in its own words (8.14: "Connection timed out after N
    # milliseconds").
    match = re.fullmatch(
        rb"(?:Failed to connect to " + re.escape(API_HOST.encode())
        + rb" port 443 after (\d+) ms: "
        + re.escape(libcurl_says(CURLE_OPERATION_TIMEDOUT).encode())
        + rb"|Connection timeout after (\d+) ms"
        rb"|Connection timed out after (\d+) milliseconds)\n",
        done.stdout.removesuffix(FAILED))
    assert match and done.stdout.endswith(FAILED), done.stdout
    millis = int(match.group(1) or match.group(2) or match.group(3))
    assert within(millis, 30000, 31000), done.stdout
    assert done.stderr == b""
    assert KEY.encode() not in done.stdout
    assert list(tmp_path.iterdir()) == [hosts]
