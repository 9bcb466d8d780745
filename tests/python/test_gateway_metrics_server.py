"""tarvex-gateway's /metrics server against clients that misbehave: a second
gateway on its address, clients that trickle or never finish their request,
requests too large, and a descriptor limit that idle clients must not take
from the buses."""

import os
import resource
import socket
import subprocess
import time
import urllib.error
import urllib.request

import pytest

from gateway_helpers import (  # noqa: F401 (fixtures)
    bus_section,
    free_port,
    gateways,
    stop_process,
    wait_for,
)
from tarvex_sim.launcher import stop_with_parent

DEVICES = {"devices": [{"address": 5, "name": "boiler", "commands": {"0x11": {"byte": 7}}}]}
LEVEL = 'name = "level"\nkind = "byte"\ncommand = 0x11\ninterval_ms = 50\n'


def config(port, listen="127.0.0.1:0"):
    return f'[prometheus]\nlisten = "{listen}"\n' + bus_section(
        "bus1", port, [("boiler", 5, [LEVEL], [])])


def scrape(port, timeout=2):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=timeout) as response:
        return response.status, response.read().decode()


def raw_answer(port, request, piece=None):
    """Sends `request`, whole or in pieces of `piece` bytes, and returns the
    answer's head (status line and header fields); a reset fails the test."""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as client:
        pieces = [request] if piece is None else [
            request[at:at + piece] for at in range(0, len(request), piece)]
        for part in pieces:
            client.sendall(part)
        head = client.makefile("rb").read().split(b"\r\n\r\n")[0]
        return head.decode().split("\r\n")


def raw_request(port, request, piece=None):
    """The status line of the answer to `request`."""
    return raw_answer(port, request, piece)[0]


def test_second_gateway_on_the_same_address_fails_to_start(tmp_path, sim, gateways):
    device = sim(DEVICES)
    address = f"127.0.0.1:{free_port()}"
    first = gateways(config(device.path, address))
    assert wait_for(first.metrics_port)
    second = subprocess.run(
        [os.environ["TARVEX_GATEWAY"], "--config", str(first.config)],
        capture_output=True, text=True, timeout=20)
    assert second.returncode == 1
    assert f"metrics: cannot listen on {address}: Address already in use" in second.stderr
    assert "metrics on" not in second.stderr
    # The first one still has every scrape.
    assert scrape(first.metrics_port())[0] == 200


def serving(sim, gateways):
    """A gateway polling the built-in device, and its metrics port."""
    gateway = gateways(config(sim(DEVICES).path))
    return gateway, wait_for(gateway.metrics_port)


def connections(port, count):
    return [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]


@pytest.mark.parametrize("request_bytes, status", [
    (b"GET /metrics HTTP/1.1\r\nHost: x\r\n" + b"X-Filler: yes\r\n" * 100000 + b"\r\n",
     "HTTP/1.1 431 Request Header Fields Too Large"),
    (b"GET /nothing HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"),
    (b"POST /metrics HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi", "HTTP/1.1 405 Method Not Allowed"),
    (b"\x16\x03\x01\x00\x05hello\r\n\r\n", "HTTP/1.1 400 Bad Request"),
], ids=["100000 header lines", "other path", "other method", "not HTTP"])
def test_request_other_than_a_small_get_is_refused(sim, gateways, request_bytes, status):
    gateway, port = serving(sim, gateways)
    assert raw_request(port, request_bytes) == status
    assert scrape(port)[0] == 200


def request_of(size):
    """A GET /metrics of `size` bytes in all, blank line included."""
    start = b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Filler: "
    return start + b"y" * (size - len(start) - 4) + b"\r\n\r\n"


@pytest.mark.parametrize("size, piece, status", [
    (8192, None, "HTTP/1.1 200 OK"),
    (8192, 1000, "HTTP/1.1 200 OK"),
    (8193, None, "HTTP/1.1 431 Request Header Fields Too Large"),
    (8193, 1000, "HTTP/1.1 431 Request Header Fields Too Large"),
    (16380, None, "HTTP/1.1 431 Request Header Fields Too Large"),
    (16380, 1000, "HTTP/1.1 431 Request Header Fields Too Large"),
    (200000, 7, "HTTP/1.1 431 Request Header Fields Too Large"),
], ids=["bound whole", "bound in pieces", "one over whole", "one over in pieces",
        "16380 whole", "16380 in pieces", "200000 in small pieces"])
def test_the_request_bound_holds_however_the_bytes_arrive(sim, gateways, size, piece, status):
    gateway, port = serving(sim, gateways)
    assert raw_request(port, request_of(size), piece) == status


def test_a_python_client_with_large_headers_reads_the_431(sim, gateways):
    gateway, port = serving(sim, gateways)
    request = urllib.request.Request(f"http://127.0.0.1:{port}/metrics",
                                     headers={"X-Filler": "y" * 20000})
    with pytest.raises(urllib.error.HTTPError) as refused:
        urllib.request.urlopen(request, timeout=5)
    refused.value.close()
    assert refused.value.code == 431


def test_a_method_other_than_get_is_told_which_are_allowed(sim, gateways):
    gateway, port = serving(sim, gateways)
    head = raw_answer(port, b"DELETE /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
    assert head[0] == "HTTP/1.1 405 Method Not Allowed"
    assert "Allow: GET, HEAD" in head[1:]


@pytest.mark.timing
def test_a_request_incomplete_after_two_seconds_gets_408(sim, gateways):
    gateway, port = serving(sim, gateways)
    with socket.create_connection(("127.0.0.1", port), timeout=5) as client:
        client.sendall(b"GET /metrics HTTP/1.1\r\n")
        started = time.monotonic()
        answer = client.makefile("rb").readline()
        waited = time.monotonic() - started
    assert answer == b"HTTP/1.1 408 Request Timeout\r\n"
    assert 1.8 < waited < 4


@pytest.mark.timing
def test_clients_that_trickle_their_request_do_not_starve_the_scrapes(sim, gateways):
    gateway, port = serving(sim, gateways)
    tricklers = connections(port, 40)
    try:
        for round_ in range(6):
            for trickler in tricklers:
                try:
                    trickler.send(b"G" if round_ == 0 else b"x")
                except OSError:
                    pass  # pushed out or timed out: as designed
            status, text = scrape(port)
            assert status == 200 and "tarvex_device_up" in text
            time.sleep(0.5)
    finally:
        for trickler in tricklers:
            trickler.close()


def test_a_client_pushed_out_while_it_sends_is_served_no_more(sim, gateways):
    # At the bound of 16 connections the oldest is pushed out for a new one;
    # here it sends in the same round, so the server finds it among the
    # connections it polled after it has let it go.
    gateway, port = serving(sim, gateways)
    clients = connections(port, 16)
    try:
        time.sleep(0.2)  # all of them taken in
        for _ in range(30):
            try:
                clients[0].send(b"G")
            except OSError:
                pass  # pushed out already: as designed
            clients += connections(port, 1)
            clients.pop(0).close()
        assert scrape(port)[0] == 200
        assert gateway.process.poll() is None, gateway.stderr()
    finally:
        for client in clients:
            client.close()


def limited_descriptors():
    stop_with_parent()
    resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))


def test_idle_clients_leave_the_bus_the_descriptors_to_reopen_its_port(tmp_path, sim):
    link = tmp_path / "bus1"
    device = sim(DEVICES, "--link", str(link))
    path = tmp_path / "gateway.toml"
    path.write_text(config(link), encoding="utf-8")
    err_path = tmp_path / "gateway.stderr"
    with open(err_path, "wb") as err:
        gateway = subprocess.Popen([os.environ["TARVEX_GATEWAY"], "--config", str(path)],
                                   stdout=subprocess.DEVNULL, stderr=err,
                                   preexec_fn=limited_descriptors)
    idle = []
    try:
        def port():
            found = [line for line in err_path.read_text().splitlines() if "metrics on" in line]
            return found and int(found[0].rsplit(":", 1)[1].split("/")[0])
        metrics_port = wait_for(port)
        assert metrics_port, err_path.read_text()
        idle = [socket.create_connection(("127.0.0.1", metrics_port)) for _ in range(200)]
        # The adapter is unplugged and plugged in again while they wait.
        device.stop()
        assert wait_for(lambda: "reopening" in err_path.read_text())
        restarted = sim(DEVICES, "--link", str(link))
        assert wait_for(lambda: len(restarted.trace()) >= 3), err_path.read_text()
        assert "Too many open files" not in err_path.read_text()
        assert scrape(metrics_port)[0] == 200
    finally:
        for client in idle:
            client.close()
        stop_process(gateway)
    assert gateway.returncode == 0, err_path.read_text()


def test_a_server_whose_poll_fails_stops_the_gateway_with_its_reason(tmp_path, sim):
    path = tmp_path / "gateway.toml"
    path.write_text(config(sim(DEVICES).path), encoding="utf-8")
    preload = " ".join(filter(None, [os.environ.get("LD_PRELOAD"),
                                     os.environ["TARVEX_FAILING_POLL_LIB"]]))
    result = subprocess.run(
        [os.environ["TARVEX_GATEWAY"], "--config", str(path)], capture_output=True, text=True,
        timeout=20, env={**os.environ, "LD_PRELOAD": preload,
                         "TARVEX_FAIL_POLL_THREAD": "tarvex-metrics"})
    # Exit 1, so that systemd's Restart=on-failure starts it again.
    assert result.returncode == 1, result.stderr
    assert ("tarvex-gateway: metrics: the server stopped: poll: Cannot allocate memory\n"
            in result.stderr)
    assert "tarvex-gateway: stopping" in result.stderr
