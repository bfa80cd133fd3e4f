# Format characters in text from outside become U+FFFD, by Unicode's data.
# SPDX-License-Identifier: MIT
"""Text from outside (the service's message, the reason phrase) loses its
Unicode format characters (general category Cf: bidirectional controls,
zero-width characters, the soft hyphen, tags) to U+FFFD, as it loses
control characters. The program's table of them is checked against the
Unicode data of the Python running the suite."""

import importlib.machinery
import importlib.util
import json
import pathlib
import subprocess

import pytest

from standin import Reply

SCRIPT = (pathlib.Path(__file__).resolve().parents[2] / "scripts" /
          "format-characters")
FAILED = "4xx error, please try again!\n"
REPLACEMENT = "\ufffd"


def _script():
    loader = importlib.machinery.SourceFileLoader("format_characters",
                                                  str(SCRIPT))
    module = importlib.util.module_from_spec(
        importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


def test_the_table_is_unicodes_own():
    done = subprocess.run([SCRIPT, "--check"], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr


def _format_characters():
    version, table = _script().table_in_source()
    return [chr(code) for first, last in table
            for code in range(first, last + 1)]


CHUNK = 40  # each becomes 3 bytes and a dot: the line stays within 300 bytes
CHARACTERS = _format_characters()


@pytest.mark.parametrize("start", range(0, len(CHARACTERS), CHUNK))
def test_the_services_message_loses_every_format_character(standin,
                                                           run_weather,
                                                           start):
    chunk = CHARACTERS[start:start + CHUNK]
    message = "x" + ".".join(chunk) + "y"
    standin.script(Reply(status=401,
                         body=json.dumps({"message": message}).encode()))
    result = run_weather(["-api", "K3y-format"])
    shown = "x" + ".".join(REPLACEMENT for _ in chunk) + "y"
    assert result.out.decode() == (
        "the service answered 401: " + shown + "\n" + FAILED)


def test_the_reason_phrase_loses_them_too(standin, run_weather):
    standin.script(Reply(status=503, body=b"",
                         reason="Service\u00adUn\u200bavail\u202eable"
                         .encode().decode("latin-1")))
    result = run_weather(["-api", "K3y-format"])
    assert result.out.decode() == (
        "the service answered 503 Service\ufffdUn\ufffdavail\ufffdable\n"
        + FAILED)
