"""Runs that share a working directory: each reads back what it received,
prints its own report, and removes only its own file."""
# SPDX-License-Identifier: MIT

import os
import subprocess
import time

from conftest import RUNNER, WEATHER_BIN, clean_env
from standin import Gate, Reply

RUNS = 12
ROUNDS = int(os.environ.get("WEATHER_CONCURRENT_ROUNDS") or
             (3 if RUNNER else 20))


def start(standin, directory, city):
    return subprocess.Popen(
        RUNNER + [WEATHER_BIN, "-city", city, "-code", "gb", "-api", "K"],
        cwd=directory, env=clean_env(standin), stdout=subprocess.PIPE,
        stderr=subprocess.PIPE)


def test_concurrent_runs_each_report_their_own_city(standin, tmp_path):
    for round_ in range(ROUNDS):
        # Each reply names the city asked for; the stand-in holds them until
        # all runs have asked, then sends them a fraction of a millisecond
        # apart, so that the runs write, read and remove at the same time.
        standin.default = Reply(echo_city=True, gate=Gate(RUNS, gap=0.0002))
        cities = [f"City{round_}x{i}" for i in range(RUNS)]
        runs = [start(standin, tmp_path, city) for city in cities]
        for city, run in zip(cities, runs):
            out, err = run.communicate(timeout=60)
            assert f"📍Location: {city}, GB\n".encode() in out, (city, out)
            assert out.count(b"Location:") == 1
            assert out.endswith(b"17:52\n"), out
            # Also a run whose file another run replaced, and then removed
            # its own, ends well.
            assert (run.returncode, err) == (0, b""), (city, err)
        assert list(tmp_path.iterdir()) == []
        standin.reset()


def test_a_run_leaves_a_file_that_replaced_its_own(standin, tmp_path):
    # A name far larger than a pipe holds: the run blocks in its report with
    # its file in place, until the test reads.
    body = (b'{"name":"' + b"L" * 300_000 + b'","weather":[{"main":"Rain"}],'
            b'"sys":{"country":"GB"}}')
    standin.script(Reply(body=body))
    run = start(standin, tmp_path, "London")
    try:
        deadline = time.monotonic() + 30 * (10 if RUNNER else 1)
        while not (tmp_path / "weather.json").exists():
            assert time.monotonic() < deadline, "no response file appeared"
            time.sleep(0.01)
        time.sleep(0.2)
        # What another run does: its own file renamed over weather.json.
        (tmp_path / "other").write_text('{"name":"Paris"}')
        os.rename(tmp_path / "other", tmp_path / "weather.json")
        out, err = run.communicate(timeout=60)
    finally:
        run.kill()
    assert (run.returncode, err) == (0, b"")
    assert out.count(b"L" * 300_000) == 1 and b"Paris" not in out
    assert (tmp_path / "weather.json").read_text() == '{"name":"Paris"}'


def test_a_hard_link_to_an_older_file_keeps_its_contents(run_weather,
                                                         tmp_path):
    (tmp_path / "weather.json").write_text("kept")
    os.link(tmp_path / "weather.json", tmp_path / "elsewhere")
    result = run_weather(["-api", "K"])
    assert result.status == 0, result
    assert [p.name for p in tmp_path.iterdir()] == ["elsewhere"]
    assert (tmp_path / "elsewhere").read_text() == "kept"
