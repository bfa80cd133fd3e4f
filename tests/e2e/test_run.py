# The whole run as a black box.
# SPDX-License-Identifier: MIT
"""The whole run as a black box: report, styling, time zones, the response
file and standard output."""

import datetime
import json
import os
import re
import time

import pytest

from standin import LONDON, Reply

KEY = "K3Y-run-s3cr3t"
ARGS = ["-city", "London", "-code", "uk", "-api", KEY]

LONDON_TAIL = (
    "\u2699\ufe0fTESTING\u2699\ufe0f\n"
    "\U0001f4cdLocation: London, GB\n"
    "Weather:\u2601\ufe0f Clouds (overcast clouds)\n"
    "\U0001f321\ufe0f Temp: 9.3\u00b0C (Feels like: 7.79\u00b0C)\n"
    "(Min: 8.2\u00b0C, Max: 10.56\u00b0C)\n"
    "\U0001f305Sunrise: 06:31\t\U0001f307Sunset: 17:52\n").encode()


def date_lines(before, after, tz=datetime.timezone.utc):
    """The date lines a run between before and after may have printed: one
    for each minute it spans (zones are whole minutes off UTC)."""
    return {datetime.datetime.fromtimestamp(minute * 60, tz).strftime(
        "%m/%d/%Y %H:%M\n").encode()
        for minute in range(int(before // 60), int(after // 60) + 1)}


def split_date(out):
    line, _, rest = out.partition(b"\n")
    return line + b"\n", rest


def no_key(result):
    assert KEY.encode() not in result.out
    assert KEY.encode() not in result.err


def test_london_report_byte_for_byte(run_weather, standin, tmp_path):
    before = time.time()
    result = run_weather(ARGS)
    after = time.time()
    date, rest = split_date(result.out)
    assert (result.status, rest, result.err) == (0, LONDON_TAIL, b"")
    assert date in date_lines(before, after)
    assert list(tmp_path.iterdir()) == []
    assert [r.line for r in standin.requests] == [
        "GET /data/2.5/weather?q=London,uk&units=metric&appid=" + KEY
        + " HTTP/1.1"]


def styled(piece):
    return b"\x1b[37;1m" + piece.encode() + b"\x1b[0m"


def test_styled_on_a_terminal(run_weather):
    before = time.time()
    result = run_weather(ARGS, tty=True)
    after = time.time()
    assert result.status == 0
    # The date line's reset follows its line end.
    assert result.out in {
        styled(date.decode()) + (
        styled("\u2699\ufe0fTESTING\u2699\ufe0f\n")
        + styled("\U0001f4cdLocation: ") + b"London, GB\n"
        + styled("Weather:") + "\u2601\ufe0f Clouds (overcast clouds)\n".encode()
        + styled("\U0001f321\ufe0f Temp: ")
        + "9.3\u00b0C (Feels like: 7.79\u00b0C)\n(Min: 8.2\u00b0C, Max: 10.56\u00b0C)\n".encode()
        + styled("\U0001f305Sunrise: ") + b"06:31\t"
        + styled("\U0001f307Sunset: ") + b"17:52\n")
        for date in date_lines(before, after)}


@pytest.mark.parametrize("env_extra, output", [
    ({}, "pipe"),
    ({}, "file"),
    ({"NO_COLOR": ""}, "tty"),        # present, even empty
    ({"NO_COLOR": "1"}, "tty"),
    ({"TERM": "dumb"}, "tty"),
], ids=["pipe", "file", "no-color-empty", "no-color", "term-dumb"])
def test_unstyled(run_weather, tmp_path, env_extra, output):
    if output == "file":
        with open(tmp_path / "out.txt", "wb") as out:
            result = run_weather(ARGS, env_extra=env_extra, stdout=out)
        written = (tmp_path / "out.txt").read_bytes()
    else:
        result = run_weather(ARGS, env_extra=env_extra, tty=output == "tty")
        written = result.out
    assert result.status == 0
    assert b"\x1b" not in written
    assert split_date(written)[1] == LONDON_TAIL


# 1709793072/1709833960 are 06:31/17:52 UTC on 7 March 2024.
@pytest.mark.parametrize("tz, sun", [
    (None, "06:31\t\U0001f307Sunset: 17:52"),      # the system's zone (UTC)
    ("", "06:31\t\U0001f307Sunset: 17:52"),
    (":Europe/Paris", "07:31\t\U0001f307Sunset: 18:52"),
    ("Europe/Paris", "07:31\t\U0001f307Sunset: 18:52"),
    ("/usr/share/zoneinfo/Asia/Tokyo", "15:31\t\U0001f307Sunset: 02:52"),
    ("Nowhere/City", "06:31\t\U0001f307Sunset: 17:52"),
    ("XYZ-3", "06:31\t\U0001f307Sunset: 17:52"),  # not read as UTC+3
])
def test_time_zones(run_weather, tz, sun):
    if not os.path.exists("/usr/share/zoneinfo/Europe/Paris"):
        pytest.skip("tzdata is not installed")
    if tz is None and os.path.realpath("/etc/localtime") not in (
            "/usr/share/zoneinfo/Etc/UTC", "/usr/share/zoneinfo/UTC"):
        pytest.skip("this machine's own zone is not UTC")
    before = time.time()
    result = run_weather(ARGS, env_extra={"TZ": tz})
    after = time.time()
    assert result.status == 0
    assert result.out.endswith(("\U0001f305Sunrise: " + sun + "\n").encode())
    zone = {"Europe/Paris": "Europe/Paris", ":Europe/Paris": "Europe/Paris",
            "/usr/share/zoneinfo/Asia/Tokyo": "Asia/Tokyo"}.get(tz)
    if zone:
        from zoneinfo import ZoneInfo
        assert split_date(result.out)[0] in date_lines(
            before, after, ZoneInfo(zone))


def test_an_older_response_file_is_kept_and_the_run_ends(run_weather,
                                                        tmp_path):
    older = json.dumps({"name": "Stale", "weather": [{"main": "Snow"}]})
    (tmp_path / "weather.json").write_text(older)
    result = run_weather(ARGS)
    assert (result.status, result.out) == (1, b"")
    assert re.match(taken_name(tmp_path), result.err), result.err
    assert [p.name for p in tmp_path.iterdir()] == ["weather.json"]
    assert (tmp_path / "weather.json").read_text() == older


def test_texts_from_the_reply_cannot_reach_the_terminal_raw(run_weather,
                                                             standin):
    reply = dict(LONDON, name="Lon\u001b[2Jdon\u0007",
                 weather=[{"main": "Clouds", "description": "x\u009by\tz"}])
    standin.script(Reply(body=json.dumps(reply).encode()))
    result = run_weather(ARGS, tty=True)
    assert result.status == 0
    assert b"\x1b[2J" not in result.out and b"\x07" not in result.out
    text = result.out.decode()
    assert "Lon\ufffd[2Jdon\ufffd, GB\n" in text
    assert "\u2601\ufe0f Clouds (x\ufffdy\ufffdz)\n" in text


@pytest.mark.parametrize("body", [
    json.dumps(dict(LONDON, weather=[])).encode(),
    json.dumps({k: v for k, v in LONDON.items() if k != "weather"}).encode(),
    b"<html><body><h1>Service Unavailable</h1></body></html>",
    b"",
], ids=["empty-list", "no-weather-key", "html", "empty-body"])
def test_a_reply_without_conditions(run_weather, standin, tmp_path, body):
    standin.script(Reply(body=body))
    result = run_weather(ARGS)
    date, rest = split_date(result.out)
    assert (result.status, rest, result.err) == (
        1, b"No weather data in the reply.\n", b"")
    assert list(tmp_path.iterdir()) == []
    no_key(result)


def taken_name(directory):
    """The fatal line of a taken name, and the line that says what to do."""
    return (rb"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d failed creating file: "
            rb"open weather\.json: file exists\nweather\.json in " +
            re.escape(str(directory).encode()) + rb" is not this run's and is "
            rb"left alone: remove it if no weather run is going\n\Z")


def test_a_link_in_place_of_the_response_file_is_refused(run_weather,
                                                         tmp_path):
    (tmp_path / "precious").write_text("keep me")
    (tmp_path / "weather.json").symlink_to("precious")
    result = run_weather(ARGS)
    assert (result.status, result.out) == (1, b"")
    assert re.match(taken_name(tmp_path), result.err), result.err
    assert (tmp_path / "precious").read_text() == "keep me"
    assert (tmp_path / "weather.json").is_symlink()
    no_key(result)
