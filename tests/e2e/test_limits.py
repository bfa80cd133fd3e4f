"""The request's time limits: a TLS handshake that never ends and a
connection attempt that is never answered. Each waits its limit out, so
they sit in a file of their own, which runs beside the others."""

import os
import re
import shutil
import subprocess
import time

import pytest

from conftest import RUNNER, SLOWDOWN, WEATHER_BIN, clean_env
from standin import API_HOST, Reply

KEY = "K3Y-limits-s3cr3t"
ARGS = ["-city", "London", "-code", "uk", "-api", KEY]
FAILED = b"4xx error, please try again!\n"

# Each limit is checked to the second where the program's clock runs: for
# the handshake from the client's first TLS bytes (the stand-in notes when
# they arrive), for the connection by libcurl's own count. The whole run adds
# start-up and exit, which valgrind makes many times slower: there that
# bound grows by the runner's factor.
def within(seconds, limit, bound):
    return limit <= seconds <= bound


def test_handshake_that_never_completes_is_abandoned_after_10s(
        standin, run_weather, tmp_path):
    standin.script(Reply(tls="silent"))
    result = run_weather(ARGS)
    ended = time.monotonic()
    hello_at = standin.connections[0].hello_at
    assert hello_at is not None, "no handshake began"
    # The clock starts as the first bytes are made, a little before they
    # arrive (longer under valgrind); the exit follows the limit.
    assert within(ended - hello_at, 10 - 0.05 * SLOWDOWN, 10 + SLOWDOWN), \
        ended - hello_at
    assert within(result.seconds, 10, 11 * SLOWDOWN), result.seconds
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
    assert within(seconds, 30, 31 * SLOWDOWN), seconds
    assert done.returncode == 1, done
    # libcurl words the timeout by where it notices it: in the connection
    # attempt, or between two of its steps (seen under valgrind).
    match = re.fullmatch(
        rb"(?:Failed to connect to " + re.escape(API_HOST.encode())
        + rb" port 443 after (\d+) ms: Timeout was reached"
        rb"|Connection timeout after (\d+) ms)\n",
        done.stdout.removesuffix(FAILED))
    assert match and done.stdout.endswith(FAILED), done.stdout
    millis = int(match.group(1) or match.group(2))
    assert within(millis, 30000, 31000), done.stdout
    assert done.stderr == b""
    assert KEY.encode() not in done.stdout
    assert list(tmp_path.iterdir()) == [hosts]
