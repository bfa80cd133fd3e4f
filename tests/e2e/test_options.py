# The command line as a black box.
# SPDX-License-Identifier: MIT
"""The command line as a black box: help, argument errors, the key from the
option or OWM_API_KEY, and the key kept out of the process list."""

import os
import pathlib
import subprocess
import threading
import time

import pytest

from conftest import EMULATED, RUNNER, WEATHER_BIN, clean_env, faults
from standin import Reply

KEY = "K3Y-opt-s3cr3t"
ENV_KEY = "K3Y-env-s3cr3t"
LOCATION = "\U0001F4CDLocation: London, GB\n".encode()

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
    (["---api=" + KEY], 2, b"bad flag syntax: ---api=***\n"),
    (["-city", "Paris", "---API=" + KEY], 2, b"bad flag syntax: ---API=***\n"),
    (["----Api=" + KEY + "=x"], 2, b"bad flag syntax: ----Api=***\n"),
    (["---api", KEY], 2, b"bad flag syntax: ---api\n"),
    (["-API=" + KEY], 2, b"flag provided but not defined: -API\n"),
])
def test_help_and_errors_request_nothing(run_weather, standin, tmp_path,
                                         args, status, message):
    # Nor do they set up the HTTP client: the shim would say so.
    result = run_weather(args, env_extra={"OWM_API_KEY": ENV_KEY,
                                          **faults("note-curl-init")})
    assert (result.status, result.out) == (status, b"")
    assert result.err == message + usage(WEATHER_BIN)
    for key in (KEY, ENV_KEY):
        assert key.encode() not in result.out + result.err
    assert standin.connections == [] and standin.requests == []
    assert list(tmp_path.iterdir()) == []


def test_a_run_that_fetches_sets_up_the_http_client_once(run_weather):
    result = run_weather(["-api", KEY], env_extra=faults("note-curl-init"))
    assert (result.status, result.err) == (0, b"curl_global_init\n")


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
     "q=Springfield,IL,us&units=metric&appid=a%23b%26c+d%25e"),
    (["-city", "Line\nFeed\x7f"],
     "q=Line%0AFeed%7F,uk&units=metric&appid=none"),
    # Written for the raw URL: + and %XX keep their meaning.
    (["-city", "New+York", "-code", "us"],
     "q=New+York,us&units=metric&appid=none"),
    (["-city", "New%20York", "-code", "%75s"],
     "q=New%20York,%75s&units=metric&appid=none"),
    (["-city", "100%", "-code", "%2"], "q=100%25,%252&units=metric&appid=none"),
    (["-city", "Oslo%23x#y&appid=z"],
     "q=Oslo%23x%23y%26appid%3Dz,uk&units=metric&appid=none"),
], ids=["defaults", "empty-city", "positional-ignored", "value-looks-like-flag",
        "later-wins-dash-stops", "double-dash", "space", "non-ascii",
        "reserved-bytes", "control-bytes", "plus", "percent-hex",
        "lone-percent", "fragment-and-query"])
def test_options_reach_the_query(run_weather, standin, args, query):
    result = run_weather(args)
    assert result.status == 0
    assert [r.target for r in standin.requests] == [
        "/data/2.5/weather?" + query]
    assert KEY.encode() not in result.out + result.err


def warning(word):
    return (b'weather: ignoring "' + word + b'" and what follows; put a '
            b'value with spaces in quotes\n')


# Reading stops at the first stray word and says so on standard error; the
# request, standard output and the exit status are what they would be
# without the warning. A word that is or may be a key is never named.
@pytest.mark.parametrize("args, query, err", [
    (["-city", "New", "York", "-code", "us"],
     "q=New,uk&units=metric&appid=none", warning(b"York")),
    (["-city", "New York", "-code", "us"],
     "q=New%20York,us&units=metric&appid=none", b""),
    (["-city", "New", "York", "-api", KEY],
     "q=New,uk&units=metric&appid=none", warning(b"York")),
    (["-api", KEY, "-city", "New", "York"],
     "q=New,uk&units=metric&appid=" + KEY, warning(b"York")),
    (["-city", "-api", KEY], "q=-api,uk&units=metric&appid=none",
     warning(b"***")),
    (["-city", "Oslo", "0123456789abcdef0123456789ABCDEF"],
     "q=Oslo,uk&units=metric&appid=none", warning(b"***")),
    (["-code", "no", "--", "--api=" + KEY],
     "q=London,no&units=metric&appid=none", warning(b"--api=***")),
    (["-api", KEY, KEY], "q=London,uk&units=metric&appid=" + KEY,
     warning(b"***")),
    (["-code", "no", "-", "x"], "q=London,no&units=metric&appid=none",
     warning(b"-")),
    (["-code", "no", "--"], "q=London,no&units=metric&appid=none", b""),
    (["-city", "Oslo", "x\x1b[2J"], "q=Oslo,uk&units=metric&appid=none",
     warning("x\ufffd[2J".encode())),
], ids=["new-york", "quoted", "stray-before-key", "stray-after-key",
        "key-after-api-value", "key-shaped-word", "api-form-after-dashes",
        "the-key-again", "single-dash", "double-dash-last", "control-bytes"])
def test_a_stray_word_is_named_on_standard_error(run_weather, standin, args,
                                                 query, err):
    result = run_weather(args)
    assert result.status == 0, result
    assert result.err == err
    assert LOCATION in result.out
    assert [r.target for r in standin.requests] == [
        "/data/2.5/weather?" + query]
    for key in (KEY, "0123456789abcdef"):
        assert key.encode() not in result.out + result.err


@pytest.mark.parametrize("args, variable, appid", [
    ([], None, "none"),
    ([], ENV_KEY, ENV_KEY),
    ([], "", "none"),
    (["-api", KEY], None, KEY),
    (["-api", KEY], ENV_KEY, KEY),
    (["--api=none"], ENV_KEY, "none"),
    (["positional", "-api", KEY], ENV_KEY, ENV_KEY),
], ids=["none", "variable", "empty-variable", "option", "both", "option-none",
        "unread-option"])
def test_the_key_comes_from_the_option_else_the_variable(
        run_weather, standin, args, variable, appid):
    result = run_weather(args, env_extra={"OWM_API_KEY": variable})
    assert result.status == 0
    assert [r.target for r in standin.requests] == [
        "/data/2.5/weather?q=London,uk&units=metric&appid=" + appid]
    for key in (KEY, ENV_KEY):
        assert key.encode() not in result.out + result.err


INVALID_KEY = b'{"cod":401, "message": "Invalid API key. Please see ' \
    b'https://openweathermap.org/faq#error401 for more info."}'
HINT = "no API key given: use -api KEY or set OWM_API_KEY\n"


@pytest.mark.parametrize("args, variable, status, hint", [
    ([], None, 401, True),
    ([], "", 401, True),
    (["-api", "none"], None, 401, False),
    ([], ENV_KEY, 401, False),
    ([], None, 404, False),
], ids=["no-key", "empty-variable", "option-none", "variable", "not-401"])
def test_a_refused_missing_key_gets_a_hint(run_weather, standin, args,
                                           variable, status, hint):
    standin.script(Reply(status=status, body=INVALID_KEY))
    result = run_weather(args, env_extra={"OWM_API_KEY": variable})
    lines = result.out.decode().splitlines(keepends=True)
    assert (result.status, result.err) == (1, b"")
    assert lines[0].startswith(f"the service answered {status}: ")
    assert lines[1:] == ([HINT] if hint else []) + [
        "4xx error, please try again!\n"]


@pytest.mark.parametrize("reply", [
    Reply(status=401, body=b'{"cod":401,"message":"Invalid API key"}'),
    Reply(connect_status=403),
    Reply(tls="untrusted"),
], ids=["refused", "proxy-refuses", "untrusted"])
def test_the_variable_is_never_shown(run_weather, standin, reply):
    standin.script(reply)
    result = run_weather([], env_extra={"OWM_API_KEY": ENV_KEY})
    assert result.status == 1
    assert result.out.endswith(b"4xx error, please try again!\n")
    assert ENV_KEY.encode() not in result.out + result.err


@pytest.mark.skipif(bool(RUNNER) or EMULATED, reason="the runner's or "
                    "emulator's own arguments hold the key")
def test_the_key_is_not_in_the_process_list(standin, tmp_path):
    # The key read, and those after a stray word that reading never
    # reaches, whatever their letter case.
    stray = "K3Y-stray-s3cr3t"
    release = threading.Event()
    standin.script(Reply(hold=release))
    process = subprocess.Popen(
        [WEATHER_BIN, "-city", "Paris", "-api", KEY, "-code", "fr", "extra",
         "-api", stray, "--api=" + stray, "-API", stray],
        cwd=tmp_path, env=clean_env(standin), stdout=subprocess.PIPE,
        stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 10
        while not standin.requests and time.monotonic() < deadline:
            time.sleep(0.01)
        assert standin.requests, "the request never arrived"
        with open(f"/proc/{process.pid}/cmdline", "rb") as cmdline:
            args = cmdline.read()
        assert process.poll() is None, "the run ended before the check"
    finally:
        release.set()
        out, err = process.communicate(timeout=30)
    blank = b"\0" * len(KEY)
    blank_stray = b"\0" * len(stray)
    assert args == (WEATHER_BIN.encode() + b"\0-city\0Paris\0-api\0" + blank
                    + b"\0-code\0fr\0extra\0-api\0" + blank_stray
                    + b"\0--api=" + blank_stray + b"\0-API\0" + blank_stray
                    + b"\0")
    assert process.returncode == 0
    assert standin.requests[0].target.endswith("&appid=" + KEY)
    for key in (KEY, stray):
        assert key.encode() not in out + err


def test_the_readme_shows_the_listing_the_program_prints():
    readme = (pathlib.Path(__file__).resolve().parents[2] / "README.md")
    text = readme.read_bytes()
    start = text.index(b"Usage of build/weather:\n")
    shown = text[start:text.index(b"```", start)]
    assert shown == usage("build/weather")
