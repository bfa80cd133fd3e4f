"""The command line as a black box: help, argument errors, and the key kept
out of the process list."""

import os
import pathlib
import subprocess
import time

import pytest

from conftest import RUNNER, WEATHER_BIN, clean_env
from standin import Reply

KEY = "K3Y-opt-s3cr3t"

USAGE_BODY = (
    b"  -api string\n"
    b"    \tEnter you api key here (default \"none\")\n"
    b"  -city string\n"
    b"    \tEnter city e.g. London (default \"London\")\n"
    b"  -code string\n"
    b"    \tEnter Code e.g. uk (default \"uk\")\n")


def usage(program):
    return b"Usage of " + program.encode() + b":\n" + USAGE_BODY


@pytest.mark.parametrize("args, status, message", [
    (["-h"], 0, b""),
    (["--help"], 0, b""),
    (["-help=yes"], 0, b""),
    (["-city", "Paris", "-api", KEY, "-h"], 0, b""),
    (["-x"], 2, b"flag provided but not defined: -x\n"),
    (["--colour=on"], 2, b"flag provided but not defined: -colour\n"),
    (["-api", KEY, "-city"], 2, b"flag needs an argument: -city\n"),
    (["---city=Paris"], 2, b"bad flag syntax: ---city=Paris\n"),
    (["-=x"], 2, b"bad flag syntax: -=x\n"),
])
def test_help_and_errors_request_nothing(run_weather, standin, tmp_path,
                                         args, status, message):
    result = run_weather(args)
    assert (result.status, result.out) == (status, b"")
    assert result.err == message + usage(WEATHER_BIN)
    assert standin.connections == [] and standin.requests == []
    assert list(tmp_path.iterdir()) == []


def test_usage_names_the_program_as_started(standin, tmp_path):
    os.symlink(WEATHER_BIN, tmp_path / "w")
    done = subprocess.run(RUNNER + ["./w", "-h"], cwd=tmp_path, env=clean_env(standin),
                          capture_output=True, timeout=30)
    assert (done.returncode, done.stdout) == (0, b"")
    assert done.stderr == usage("./w")


@pytest.mark.parametrize("args, query", [
    ([], "q=London,uk&units=metric&appid=none"),
    (["-city="], "q=,uk&units=metric&appid=none"),
    (["--city=Paris", "-code", "fr", "-api", KEY, "positional", "-x"],
     "q=Paris,fr&units=metric&appid=" + KEY),
    (["-city", "-code"], "q=-code,uk&units=metric&appid=none"),
    (["-city", "A", "-city", "B", "-", "-code", "x"],
     "q=B,uk&units=metric&appid=none"),
    (["--", "-city", "B"], "q=London,uk&units=metric&appid=none"),
    (["-city", "New York", "-code", "us"],
     "q=New%20York,us&units=metric&appid=none"),
    (["-city", "S\u00e3o Paulo", "-code", "br"],
     "q=S%C3%A3o%20Paulo,br&units=metric&appid=none"),
    (["-city", "Springfield,IL", "-code", "us", "-api", "a#b&c+d%e"],
     "q=Springfield,IL,us&units=metric&appid=a%23b%26c%2Bd%25e"),
    (["-city", "Line\nFeed\x7f"],
     "q=Line%0AFeed%7F,uk&units=metric&appid=none"),
], ids=["defaults", "empty-city", "positional-ignored", "value-looks-like-flag",
        "later-wins-dash-stops", "double-dash", "space", "non-ascii",
        "reserved-bytes", "control-bytes"])
def test_options_reach_the_query(run_weather, standin, args, query):
    result = run_weather(args)
    assert result.status == 0
    assert [r.target for r in standin.requests] == [
        "/data/2.5/weather?" + query]
    assert KEY.encode() not in result.out + result.err


@pytest.mark.skipif(bool(RUNNER), reason="the runner's own arguments hold "
                    "the key")
def test_the_key_is_not_in_the_process_list(standin, tmp_path):
    standin.script(Reply(stall=3))
    process = subprocess.Popen(
        [WEATHER_BIN, "-city", "Paris", "-api", KEY, "-code", "fr"],
        cwd=tmp_path, env=clean_env(standin), stdout=subprocess.PIPE,
        stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 10
        while not standin.requests and time.monotonic() < deadline:
            time.sleep(0.02)
        assert standin.requests, "the request never arrived"
        with open(f"/proc/{process.pid}/cmdline", "rb") as cmdline:
            args = cmdline.read()
        assert process.poll() is None, "the run ended before the check"
    finally:
        out, err = process.communicate(timeout=30)
    assert KEY.encode() not in args
    assert args.startswith(WEATHER_BIN.encode() + b"\0-city\0Paris\0-api\0")
    assert args.endswith(b"\0-code\0fr\0")
    assert process.returncode == 0
    assert standin.requests[0].target.endswith("&appid=" + KEY)
    assert KEY.encode() not in out + err


def test_the_readme_shows_the_listing_the_program_prints():
    readme = (pathlib.Path(__file__).resolve().parents[2] / "README.md")
    text = readme.read_bytes()
    start = text.index(b"Usage of build/weather:\n")
    shown = text[start:text.index(b"```", start)]
    assert shown == usage("build/weather")
