"""The request: what is sent, and how every kind of reply or failure ends."""
# SPDX-License-Identifier: MIT

import os
import pathlib
import re
import shutil
import socket
import subprocess
from urllib.parse import quote

import pytest
import trustme

from conftest import (CURLE_COULDNT_CONNECT, RUNNER, SLOWDOWN, WEATHER_BIN,
                      clean_env, either, libcurl_says)
from standin import API_HOST, LONDON_JSON, Reply

KEY = "K3Y-s3cr3t-XYZ"
ARGS = ["-city", "London", "-code", "uk", "-api", KEY]
FAILED = b"4xx error, please try again!\n"
LOCATION = "📍Location: London, GB\n".encode()
REPO = pathlib.Path(__file__).resolve().parents[2]


def project_version():
    text = (REPO / "CMakeLists.txt").read_text()
    return re.search(r"project\(weather VERSION ([0-9.]+)", text).group(1)


def closed_port():
    """A port on 127.0.0.1 that nothing listens on."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def assert_no_secret(result, *secrets):
    for secret in (KEY,) + secrets:
        for stream in (result.out, result.err):
            assert secret.encode() not in stream, (secret, stream)


def assert_failed_with_line(result, tmp_path, pattern):
    """One line describing the failure, then the run's failure line."""
    assert result.status == 1
    assert result.err == b""
    lines = result.out.decode().split("\n")
    assert len(lines) == 3 and lines[2] == "", result.out
    assert re.fullmatch(pattern, lines[0]), lines[0]
    assert lines[1] == FAILED.decode().rstrip("\n")
    assert not (tmp_path / "weather.json").exists()


def test_sends_one_get_with_only_its_own_headers(standin, run_weather):
    result = run_weather(ARGS)
    assert result.status == 0, result
    assert [c.line for c in standin.connections] == [
        f"CONNECT {API_HOST}:443 HTTP/1.1"]
    assert [r.line for r in standin.requests] == [
        f"GET /data/2.5/weather?q=London,uk&units=metric&appid={KEY} HTTP/1.1"]
    request = standin.requests[0]
    assert request.header("Host") == API_HOST
    assert request.header("User-Agent") == f"weather/{project_version()}"
    assert request.header("Accept-Encoding") == "gzip"
    assert sorted(request.header_names()) == [
        "accept", "accept-encoding", "host", "user-agent"]
    assert LOCATION in result.out


def test_gzip_reply_is_decoded(standin, run_weather, tmp_path):
    standin.script(Reply(gzip=True))
    result = run_weather(ARGS)
    assert result.status == 0, result
    assert result.err == b""
    assert LOCATION in result.out
    assert "Weather:☁️ Clouds (overcast clouds)\n".encode() in result.out
    assert not (tmp_path / "weather.json").exists()


# Success is 200 to 299, both edges included. A 1xx is never the final
# status: libcurl takes it as an interim reply and then reads the body as
# the next status line.
@pytest.mark.parametrize("status,failure", [
    (199, either("Received HTTP/0.9 when not allowed",  # libcurl 7.88
                 "Invalid status line")),  # 8.14
    (200, None), (203, None), (299, None),
    (300, re.escape("the service answered 300 Multiple Choices")),
])
def test_status_edges_of_success(standin, run_weather, tmp_path, status,
                                 failure):
    standin.script(Reply(status=status))
    result = run_weather(ARGS)
    assert result.err == b""
    assert len(standin.requests) == 1
    if failure is None:
        assert result.status == 0, result
        assert LOCATION in result.out
    else:
        assert result.status == 1
        assert re.fullmatch(failure.encode() + b"\n" + re.escape(FAILED),
                            result.out), result.out
    assert not (tmp_path / "weather.json").exists()
    assert_no_secret(result)


@pytest.mark.parametrize("redirects", [1, 3, 9])
def test_redirects_are_followed_up_to_ten_requests(standin, run_weather,
                                                  redirects):
    standin.script(*[Reply.redirect(f"https://{API_HOST}/hop/{i}")
                     for i in range(redirects)])
    result = run_weather(ARGS)
    assert result.status == 0, result
    assert [r.target for r in standin.requests[1:]] == [
        f"/hop/{i}" for i in range(redirects)]
    assert LOCATION in result.out


# With or without a body, the last redirect reply is no reply to report.
@pytest.mark.parametrize("body", [b"<p>moved</p>", b""],
                         ids=["with-body", "without-body"])
def test_tenth_redirect_in_a_row_stops_the_request(standin, run_weather,
                                                   tmp_path, body):
    standin.script(*[Reply(status=302, body=body,
                           location=f"https://{API_HOST}/hop/{i}")
                     for i in range(10)], Reply())
    result = run_weather(ARGS)
    assert result.status == 1
    assert result.out == b"stopped after 10 redirects\n" + FAILED
    assert result.err == b""
    assert len(standin.requests) == 10
    assert len(standin.pending()) == 1  # the good reply was never asked for
    assert not (tmp_path / "weather.json").exists()
    assert_no_secret(result)


def test_redirect_to_another_https_host_is_followed(standin, run_weather):
    standin.script(Reply.redirect("https://mirror.example.org/weather"))
    result = run_weather(ARGS)
    assert result.status == 0, result
    assert [c.target for c in standin.connections] == [
        f"{API_HOST}:443", "mirror.example.org:443"]
    assert standin.requests[1].header("Host") == "mirror.example.org"


INVALID_KEY = ("Invalid API key. Please see "
               "https://openweathermap.org/faq#error401 for more info.")
BLOCKED = ("Your account is temporary blocked due to exceeding of requests "
           "limitation of your subscription type. Please choose the proper "
           "subscription https://openweathermap.org/price")

# (id, reply, the line before the run's failure line). The service's bodies
# are its real ones; a body that is not a JSON object with a "message" text
# gives the status line's reason phrase instead.
REFUSALS = [
    ("401-invalid-key",
     Reply(status=401, body=b'{"cod":401, "message": "%s"}'
           % INVALID_KEY.encode()),
     "the service answered 401: " + INVALID_KEY),
    ("404-city-not-found",
     Reply(status=404, body=b'{"cod":"404","message":"city not found"}'),
     "the service answered 404: city not found"),
    ("400-nothing-to-geocode",
     Reply(status=400, body=b'{"cod":"400","message":"Nothing to geocode"}'),
     "the service answered 400: Nothing to geocode"),
    ("429-blocked",
     Reply(status=429, headers=[("Retry-After", "60")],
           body=b'{"cod":429, "message": "%s"}' % BLOCKED.encode()),
     "the service answered 429: " + BLOCKED),
    ("500-html-page",
     Reply(status=500, headers=[("Content-Type", "text/html")],
           body=b"<html><body><h1>500 Internal Server Error</h1></body>"
                b"</html>"),
     "the service answered 500 Internal Server Error"),
    ("503-empty", Reply(status=503, body=b""),
     "the service answered 503 Service Unavailable"),
    ("302-no-location", Reply(status=302, body=b"<p>moved</p>"),
     "the service answered 302 Found"),
    ("304-no-body", Reply(status=304, body=b""),
     "the service answered 304 Not Modified"),
    ("message-not-a-text", Reply(status=404, body=b'{"message":404}'),
     "the service answered 404 Not Found"),
    ("message-not-at-the-top",
     Reply(status=404, body=b'[{"message":"city not found"}]'),
     "the service answered 404 Not Found"),
    ("no-reason-phrase", Reply(status=502, body=b"", reason=""),
     "the service answered 502"),
    # Line ends and escapes from the reply become U+FFFD.
    ("control-characters",
     Reply(status=404,
           body=b'{"message":"city\\nnot\\u001b[31m found\\u0085"}'),
     "the service answered 404: city\ufffdnot\ufffd[31m found\ufffd"),
    ("key-in-the-message",
     Reply(status=401, body=b'{"message":"bad key %s, try again"}'
           % KEY.encode()),
     "the service answered 401: bad key ***, try again"),
    ("key-in-the-reason-phrase",
     Reply(status=401, body=b"", reason=f"Unauthorized {KEY}"),
     "the service answered 401 Unauthorized ***"),
    # The reason phrase is made safe as the message is: a raw 0x9B (a CSI on
    # 8-bit terminals), 0xFF and a C1 control in UTF-8 (C2 85).
    ("reason-phrase-c1-and-ill-formed",
     Reply(status=503, body=b"", reason="A\x9b31mRED\xff and \xc2\x85."),
     "the service answered 503 A\ufffd31mRED\ufffd and \ufffd."),
    ("reason-phrase-overlong-and-cut-short",
     Reply(status=502, body=b"", reason="\xc0\xaf then \xe2\x98"),
     "the service answered 502 \ufffd\ufffd then \ufffd\ufffd"),
    ("reason-phrase-key-beside-ill-formed",
     Reply(status=401, body=b"", reason=f"\xff{KEY}\xff"),
     "the service answered 401 \ufffd***\ufffd"),
    # An empty or blank message says nothing: the reason phrase speaks.
    ("empty-message",
     Reply(status=401, body=b'{"cod":401,"message":""}'),
     "the service answered 401 Unauthorized"),
    ("blank-message",
     Reply(status=404, body=b'{"cod":"404","message":" \\t "}'),
     "the service answered 404 Not Found"),
    ("empty-message-no-reason",
     Reply(status=401, body=b'{"message":""}', reason=""),
     "the service answered 401"),
    ("key-twice-in-a-row",
     Reply(status=401, body=b'{"message":"keys %s%s%s"}'
           % (KEY.encode(), KEY.encode(), KEY.encode())),
     "the service answered 401: keys *********"),
    # At most 300 bytes, never cut inside a character: "é" is 2 bytes, and
    # 300 - len("the service answered 404: ") = 274 of them fit, 137 whole.
    ("long-message",
     Reply(status=404, body=('{"message":"%s"}' % ("é" * 400)).encode()),
     "the service answered 404: " + "é" * 137),
]


@pytest.mark.parametrize("reply,line", [row[1:] for row in REFUSALS],
                         ids=[row[0] for row in REFUSALS])
def test_status_other_than_2xx_fails_saying_why(standin, run_weather,
                                                tmp_path, reply, line):
    standin.script(reply)
    result = run_weather(ARGS)
    assert result.status == 1
    assert result.out.decode() == line + "\n" + FAILED.decode()
    assert len(line.encode()) <= 300
    assert result.err == b""
    assert len(standin.requests) == 1
    assert not (tmp_path / "weather.json").exists()
    assert_no_secret(result)


# A key shorter than 8 characters is hidden only where it stands whole:
# the line stays readable, "401" and "port 443" included.
@pytest.mark.parametrize("key", ["4", "401", "e", "o", "1", "s"])
def test_a_short_key_leaves_the_service_words_alone(standin, run_weather,
                                                    key):
    standin.script(Reply(status=401, body=b'{"cod":401, "message": "%s"}'
                         % INVALID_KEY.encode()))
    result = run_weather(["-api", key])
    assert result.out.decode() == ("the service answered 401: " + INVALID_KEY
                                   + "\n" + FAILED.decode())


# A digit key hides the time when it stands whole there ("after 4 ms").
REFUSED = (r"Failed to connect to 127\.0\.0\.1 port \d+ after "
           r"(?:\d+|\*\*\*) ms: " + re.escape(libcurl_says(CURLE_COULDNT_CONNECT)))


@pytest.mark.parametrize("key,pattern", [
    ("4", REFUSED), ("e", REFUSED), ("o", REFUSED), ("3", REFUSED),
    ("127", REFUSED.replace(r"127\.0", r"\*\*\*\.0")),
    ("Failed", REFUSED.replace("Failed", r"\*\*\*")),
    ("server", REFUSED.replace("server", r"\*\*\*")),
])
def test_a_short_key_leaves_libcurls_words_alone(run_weather, tmp_path, key,
                                                 pattern):
    result = run_weather(["-api", key], env_extra={
        "HTTPS_PROXY": f"http://127.0.0.1:{closed_port()}"})
    assert_failed_with_line(result, tmp_path, pattern)


def test_libcurls_line_stays_within_300_bytes(run_weather, tmp_path):
    # Each "a" of the proxy's name stands whole and becomes "***": libcurl's
    # 230 bytes would grow to 450.
    host = "a." * 100 + "invalid"
    result = run_weather(["-api", "a"],
                         env_extra={"HTTPS_PROXY": f"http://{host}:1"})
    assert_failed_with_line(result, tmp_path,
                            r"Could not resolve proxy: (\*\*\*\.)+\**")
    assert len(result.out.split(b"\n")[0]) == 300, result.out


# A key with control characters that the service echoes: hidden whether the
# service sends it as it came or already made safe.
CONTROL_KEY = "Ctl\x01Key\x1b[31m\u0085End"


@pytest.mark.parametrize("echo", [
    b'"your key Ctl\\u0001Key\\u001b[31m\\u0085End is bad"',
    '"your key Ctl\ufffdKey\ufffd[31m\ufffdEnd is bad"'.encode(),
], ids=["raw", "made-safe"])
def test_an_echoed_control_character_key_is_hidden(standin, run_weather,
                                                   echo):
    standin.script(Reply(status=401, body=b'{"message":%s}' % echo))
    result = run_weather(["-api", CONTROL_KEY])
    assert result.out.decode() == ("the service answered 401: your key *** "
                                   "is bad\n" + FAILED.decode())
    assert standin.requests[0].target.endswith(
        "&appid=Ctl%01Key%1B%5B31m%C2%85End")


def test_the_default_key_is_no_secret(standin, run_weather):
    # Without a key the request says appid=none; "none" in a line stays.
    standin.script(Reply(status=404, body=b'{"message":"none of the cities '
                                          b'named Nonesuch exist"}'))
    result = run_weather([])
    assert result.out == (b"the service answered 404: none of the cities "
                          b"named Nonesuch exist\n" + FAILED)


# (id, replies, environment, the failure line (a regular expression that
# must match it whole), TCP connections the stand-in accepts, requests that
# reach the service through it)
FAILURES = [
    ("redirect-to-http", [Reply.redirect(f"http://{API_HOST}/plain")], {},
     either(re.escape('Protocol "http" not supported or disabled in libcurl'),
            re.escape('Protocol "http" disabled (in redirect)')), 1, 1),
    ("connect-refused-403", [Reply(connect_status=403)], {},
     re.escape("CONNECT tunnel failed, response 403"), 1, 0),
    ("closed-mid-body", [Reply(cut_at=40)], {},
     either(f"transfer closed with {len(LONDON_JSON) - 40} bytes remaining "
            "to read", f"end of response with {len(LONDON_JSON) - 40} bytes "
            "missing"), 1, 1),
    ("lying-content-length",
     [Reply(headers=[("Content-Length", str(10 ** 10))],
            cut_at=len(LONDON_JSON))], {},
     either(f"transfer closed with {10 ** 10 - len(LONDON_JSON)} bytes "
            "remaining to read", f"end of response with "
            f"{10 ** 10 - len(LONDON_JSON)} bytes missing"), 1, 1),
    ("corrupt-gzip", [Reply(corrupt_gzip=True)], {},
     re.escape("Error while processing content unencoding: invalid block "
               "type"), 1, 1),
    ("untrusted-certificate", [Reply(tls="untrusted")], {},
     re.escape("SSL certificate problem: unable to get local issuer "
               "certificate"), 1, 0),
    ("certificate-for-another-host", [Reply(tls="wrong-host")], {},
     r"SSL: no alternative certificate subject name matches target "
     r"host ?name 'api\.openweathermap\.org'", 1, 0),
    ("name-resolution", [], {"NO_PROXY": API_HOST},
     re.escape("Could not resolve host: api.openweathermap.org"), 0, 0),
    ("proxy-refuses", [], {"HTTPS_PROXY": "closed"},
     r"Failed to connect to 127\.0\.0\.1 port \d+ after \d+ ms: "
     + re.escape(libcurl_says(CURLE_COULDNT_CONNECT)), 0, 0),
    # The system's hashed directory, then once more its bundle: two
    # handshakes, no request.
    ("no-trust-store-variables", [], {"SSL_CERT_FILE": None},
     re.escape("SSL certificate problem: unable to get local issuer "
               "certificate"), 2, 0),
    ("trust-store-file-missing", [], {"SSL_CERT_FILE": "/nonexistent/ca.pem"},
     re.escape("error setting certificate file: /nonexistent/ca.pem"), 1, 0),
]


@pytest.mark.parametrize("replies,env,pattern,accepted,requests",
                         [row[1:] for row in FAILURES],
                         ids=[row[0] for row in FAILURES])
def test_failed_transfer_prints_its_cause(standin, run_weather, tmp_path,
                                          replies, env, pattern, accepted,
                                          requests):
    if env.get("HTTPS_PROXY") == "closed":
        env = {"HTTPS_PROXY": f"http://127.0.0.1:{closed_port()}"}
    standin.script(*replies)
    result = run_weather(ARGS, env_extra=env)
    assert_failed_with_line(result, tmp_path, pattern)
    assert standin.accepted == accepted
    assert len(standin.requests) == requests
    assert standin.pending() == []
    # Fails at once, not by waiting out a limit (10 s for the handshake, 30 s
    # for the connect and a stall); a busy machine may take seconds.
    assert result.seconds < 9 * SLOWDOWN
    assert_no_secret(result)


def hashed_ca_dir(standin, tmp_path):
    """A directory holding the stand-in's CA under its OpenSSL hash name."""
    directory = tmp_path / "certs"
    directory.mkdir()
    digest = subprocess.run(
        ["openssl", "x509", "-hash", "-noout", "-in", standin.ca_file],
        check=True, capture_output=True, text=True).stdout.strip()
    (directory / f"{digest}.0").write_bytes(
        pathlib.Path(standin.ca_file).read_bytes())
    return str(directory)


@pytest.mark.parametrize("file,use_dir", [
    ("ca", False), (None, True), ("", True),
], ids=["file", "dir", "empty-file-and-dir"])
def test_trust_store_comes_from_ssl_cert_variables(standin, run_weather,
                                                   tmp_path, file, use_dir):
    env = {"SSL_CERT_FILE": standin.ca_file if file == "ca" else file}
    if use_dir:
        env["SSL_CERT_DIR"] = hashed_ca_dir(standin, tmp_path)
    result = run_weather(ARGS, env_extra=env)
    assert result.status == 0, result
    assert LOCATION in result.out


SYSTEM_CERTS = "/etc/ssl/certs"


def openssl_hash(pem_file):
    return subprocess.run(
        ["openssl", "x509", "-hash", "-noout", "-in", str(pem_file)],
        check=True, capture_output=True, text=True).stdout.strip()


def private_mounts_work():
    if os.geteuid() != 0:
        return False
    try:
        return subprocess.run(
            ["unshare", "--mount", "--propagation", "private", "true"],
            capture_output=True, timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def system_store(standin, tmp_path, ca_hashed, ca_in_bundle):
    """A stand-in for /etc/ssl/certs: a hashed link of another CA, the
    stand-in's CA as a hashed link if ca_hashed, and the bundle
    ca-certificates.crt, the system's own with the stand-in's CA appended
    if ca_in_bundle (as when a CA is added to it by hand)."""
    store = tmp_path / "certs"
    store.mkdir()
    other = tmp_path / "other-ca.pem"
    trustme.CA().cert_pem.write_to_path(str(other))
    shutil.copyfile(other, store / f"{openssl_hash(other)}.0")
    if ca_hashed:
        shutil.copyfile(standin.ca_file,
                        store / f"{openssl_hash(standin.ca_file)}.0")
    bundle = pathlib.Path(SYSTEM_CERTS, "ca-certificates.crt")
    text = bundle.read_bytes() if bundle.exists() else b""
    if ca_in_bundle:
        text += b"\n" + pathlib.Path(standin.ca_file).read_bytes()
    (store / "ca-certificates.crt").write_bytes(text)
    return store


def run_with_system_store(standin, store, tmp_path, args):
    """Runs the program with store mounted over /etc/ssl/certs in a private
    mount namespace, with no SSL_CERT_* variable: the system's trust store
    as the program finds it by itself."""
    env = clean_env(standin, {"SSL_CERT_FILE": None})
    command = ["unshare", "--mount", "--propagation", "private", "--", "sh",
               "-c", 'mount --bind "$0" /etc/ssl/certs && exec "$@"',
               str(store)] + RUNNER + [WEATHER_BIN] + args
    return subprocess.run(command, env=env, cwd=tmp_path, capture_output=True,
                          timeout=60)


# (stand-in's CA as a hashed link, in the bundle, succeeds, TCP connections
# the stand-in accepts). The service sees one GET whenever the run succeeds:
# the first handshake fails before any request.
SYSTEM_STORES = [
    ("hashed-link", True, True, True, 1),
    ("bundle-only", False, True, True, 2),
    ("neither", False, False, False, 2),
]


@pytest.mark.skipif(not private_mounts_work(),
                    reason="needs root for a private mount namespace")
@pytest.mark.parametrize("hashed,in_bundle,succeeds,accepted",
                         [row[1:] for row in SYSTEM_STORES],
                         ids=[row[0] for row in SYSTEM_STORES])
def test_the_system_store_is_trusted_whole(standin, tmp_path, hashed,
                                           in_bundle, succeeds, accepted):
    store = system_store(standin, tmp_path, hashed, in_bundle)
    done = run_with_system_store(standin, store, tmp_path, ARGS)
    if succeeds:
        assert done.returncode == 0, done
        assert LOCATION in done.stdout
        assert len(standin.requests) == 1
    else:
        assert done.returncode == 1, done
        assert done.stdout == (b"SSL certificate problem: unable to get "
                               b"local issuer certificate\n" + FAILED)
        assert standin.requests == []
    assert done.stderr == b""
    assert standin.accepted == accepted


@pytest.mark.skipif(not private_mounts_work(),
                    reason="needs root for a private mount namespace")
def test_no_second_try_once_a_request_went_out(standin, tmp_path):
    # The first host is trusted through its hashed link and redirects to
    # one whose certificate nothing trusts: trying again with the bundle
    # would send the first GET twice.
    standin.script(Reply.redirect("https://mirror.example.org/weather"),
                   Reply(tls="untrusted"))
    store = system_store(standin, tmp_path, True, True)
    done = run_with_system_store(standin, store, tmp_path, ARGS)
    assert done.returncode == 1, done
    assert done.stdout == (b"SSL certificate problem: unable to get local "
                           b"issuer certificate\n" + FAILED)
    assert standin.accepted == 2
    assert len(standin.requests) == 1


# Which variables are set, and whether the request goes through the
# stand-in (True) or straight to the service, which cannot be resolved here.
PROXY_CHOICES = [
    ("lower-case-proxy", {"HTTPS_PROXY": None, "https_proxy": "standin"},
     True),
    ("upper-case-wins", {"https_proxy": "closed"}, True),
    ("empty-upper-case-skipped",
     {"HTTPS_PROXY": "", "https_proxy": "standin"}, True),
    ("other-proxy-variables-ignored",
     {"HTTPS_PROXY": None, "ALL_PROXY": "standin", "all_proxy": "standin",
      "HTTP_PROXY": "standin", "http_proxy": "standin"}, False),
    ("no-proxy-lower-case", {"no_proxy": API_HOST}, False),
    ("no-proxy-domain-suffix", {"NO_PROXY": "example.org,openweathermap.org"},
     False),
    ("no-proxy-upper-case-wins",
     {"NO_PROXY": "example.org", "no_proxy": API_HOST}, True),
]


@pytest.mark.parametrize("env,proxied", [row[1:] for row in PROXY_CHOICES],
                         ids=[row[0] for row in PROXY_CHOICES])
def test_proxy_comes_from_https_proxy_and_no_proxy(standin, run_weather,
                                                   tmp_path, env, proxied):
    places = {"standin": standin.proxy_url,
              "closed": f"http://127.0.0.1:{closed_port()}"}
    env = {name: places.get(value, value) for name, value in env.items()}
    result = run_weather(ARGS, env_extra=env)
    if proxied:
        assert result.status == 0, result
        assert len(standin.requests) == 1
    else:
        assert_failed_with_line(
            result, tmp_path,
            re.escape("Could not resolve host: api.openweathermap.org"))
        assert standin.accepted == 0
    assert_no_secret(result)


def test_proxy_credentials_are_sent_but_never_shown(standin, run_weather):
    proxy = standin.proxy_url.replace("://", "://agent:pr0xy%21pass@")
    result = run_weather(ARGS, env_extra={"HTTPS_PROXY": proxy})
    assert result.status == 0, result
    # Basic authentication of agent:pr0xy!pass.
    assert standin.connections[0].header("Proxy-Authorization") == \
        "Basic YWdlbnQ6cHIweHkhcGFzcw=="
    assert_no_secret(result, "pr0xy%21pass", "pr0xy!pass")


# A key or proxy password that is a word of the failure line itself is
# still hidden, as typed and as sent: "Couldn't", say, or "Could", as the
# installed libcurl words it.
COULDNT = libcurl_says(CURLE_COULDNT_CONNECT).split()[0]
@pytest.mark.parametrize("key,env,hidden", [
    ("Failed to", {"HTTPS_PROXY": "closed"}, ["Failed to", "Failed%20to"]),
    (COULDNT, {"HTTPS_PROXY": "closed"}, [COULDNT, quote(COULDNT)]),
    ("api.openweathermap.org", {"NO_PROXY": API_HOST},
     ["api.openweathermap.org"]),
    (KEY, {"HTTPS_PROXY": "http://agent:s3cr%20t@127.0.0.1:99999"},
     ["s3cr%20t", "s3cr t", "agent:s3cr"]),
    (KEY, {"HTTPS_PROXY": "socks9://agent:s3cr3t-pw@127.0.0.1:1"},
     ["s3cr3t-pw"]),
], ids=["decoded-key", "encoded-key", "key-is-the-host",
        "proxy-password-in-syntax-error", "proxy-password-in-scheme-error"])
def test_secrets_hidden_even_in_library_messages(standin, run_weather,
                                                 tmp_path, key, env, hidden):
    if env.get("HTTPS_PROXY") == "closed":
        env = {"HTTPS_PROXY": f"http://127.0.0.1:{closed_port()}"}
    result = run_weather(["-api", key], env_extra=env)
    assert_failed_with_line(result, tmp_path, r".*\*\*\*.*")
    for secret in hidden:
        assert secret.encode() not in result.out + result.err, secret
    assert standin.accepted == 0


def test_large_reply_arrives_whole(standin, run_weather):
    padding = b" " * (8 << 20)
    body = LONDON_JSON[:-1] + b',"pad":"' + padding + b'"}'
    standin.script(Reply(body=body))
    result = run_weather(ARGS)
    assert result.status == 0, result
    assert LOCATION in result.out
