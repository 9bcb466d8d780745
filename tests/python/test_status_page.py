"""tarvex-gateway's status page in a real browser: Debian's chromium,
headless, driven by selenium through chromedriver, against a gateway
polling virtual devices. The page must load clean and stay on 127.0.0.1,
show the device's value and its changes live, mark a stopped device offline
and its points stale, show why a port is missing, and list everything with
JavaScript off; /status.json must match the schema the docs give in each of
these states."""

import json
import math
import os
import re
import signal
import time

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

from gateway_helpers import bus_section, gateways, wait_for  # noqa: F401 (fixtures)
from status_document import status_document

PAGE_WAIT_S = 10

THERMOMETER = {"address": 5, "name": "thermometer",
               "commands": {"0x10": {"word": 2345}, "0x11": {"byte": 3}}}
VALVE = {"address": 9, "name": "valve", "commands": {"0x10": {"word": 512}}}
TEMPERATURE = ('name = "temperature"\nkind = "word"\ncommand = 0x10\ninterval_ms = 100\n'
               'scale = 0.01\nunit = "°C"\n')
LEVEL = 'name = "level"\nkind = "byte"\ncommand = 0x11\ninterval_ms = 100\n'
POSITION = 'name = "position"\nkind = "word"\ncommand = 0x10\ninterval_ms = 100\nunit = "steps"\n'
SPEED = 'name = "speed"\nkind = "word"\ncommand = 0x10\n'
OFFLINE_AFTER = 3
# A thermometer whose temperature changes: each value for 3 s, long enough
# for the page to show it well before the next.
TEMPERATURE_STEP_S = 3
CHANGING_THERMOMETER = dict(THERMOMETER, commands={
    "0x10": {"word": [2345, 1111], "stepMs": TEMPERATURE_STEP_S * 1000}, "0x11": {"byte": 3}})
# Each as the page shows it and as /status.json gives it.
TEMPERATURES = (("23.45 °C", 23.45), ("11.11 °C", 11.11))


class Station:
    """A gateway polling two devices on bus1 and a bus2 whose port does not
    exist. `thermometer` is device 5's description; `device_started` the
    moments just before and after its simulator started, between which the
    clock of its changing values began."""

    def __init__(self, tmp_path, sim, gateways, thermometer=THERMOMETER):
        started = time.monotonic()
        self.device = sim({"devices": [thermometer, VALVE]})
        self.device_started = (started, time.monotonic())
        self.missing = tmp_path / "no-such-port"
        config = '[prometheus]\nlisten = "127.0.0.1:0"\n'
        config += bus_section("bus1", self.device.path,
                              [("thermometer", 5, [TEMPERATURE, LEVEL], []),
                               ("valve", 9, [POSITION], [])],
                              f"offline_after = {OFFLINE_AFTER}\n")
        config += bus_section("bus2", self.missing, [("pump", 3, [SPEED], [])])
        self.gateway = gateways(config)
        found = wait_for(lambda: re.search(r"status page on http://127\.0\.0\.1:(\d+)/",
                                           self.gateway.stderr()))
        assert found, self.gateway.stderr()
        self.port = int(found.group(1))
        self.url = f"http://127.0.0.1:{self.port}/"

    def document(self):
        return status_document(self.port)


@pytest.fixture
def station(tmp_path, sim, gateways):
    return Station(tmp_path, sim, gateways)


def chromium(tmp_path, javascript=True):
    """Headless chromium with a fresh profile, its console and network
    events logged for the test to read."""
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    options.add_argument("--headless=new")
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    for flag in ("--disable-background-networking", "--disable-component-update",
                 "--disable-default-apps", "--disable-sync", "--no-first-run",
                 "--disable-extensions", "--metrics-recording-only",
                 "--disable-domain-reliability", "--disable-client-side-phishing-detection",
                 f"--user-data-dir={tmp_path / 'chromium-profile'}", "--window-size=1024,1400"):
        options.add_argument(flag)
    if not javascript:
        options.add_experimental_option(
            "prefs", {"profile.managed_default_content_settings.javascript": 2})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    # The browser is the machine's, not the build's: a sanitizer's runtime
    # preloaded for the tests is not for it.
    environment = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver", env=environment),
                            options=options)


@pytest.fixture
def browser(tmp_path):
    driver = chromium(tmp_path)
    yield driver
    driver.quit()


@pytest.fixture
def browser_without_javascript(tmp_path):
    driver = chromium(tmp_path, javascript=False)
    yield driver
    driver.quit()


def wait_for_text(browser, element_id, selector, wanted, timeout=PAGE_WAIT_S):
    """Waits until the text of `selector` inside the element `element_id`
    contains `wanted`; returns the text, or fails with what it was."""
    def seen():
        text = browser.find_element(By.ID, element_id).find_element(By.CSS_SELECTOR, selector).text
        return text if wanted in text else None

    found = wait_for(seen, timeout, step=0.05)
    if not found:
        element = browser.find_element(By.ID, element_id).find_element(By.CSS_SELECTOR, selector)
        pytest.fail(f"{element_id} {selector} shows {element.text!r}, not {wanted!r}")
    return found


def point_row(browser, device, point):
    return browser.find_element(By.ID, device).find_elements(By.CSS_SELECTOR, "tr.point")[point]


def live(browser):
    return wait_for(lambda: browser.find_element(By.ID, "live").text.startswith("Live"),
                    PAGE_WAIT_S, step=0.05)


THERMOMETER_ID = "buses.0.devices.0"
VALVE_ID = "buses.0.devices.1"


def test_page_loads_clean_from_the_gateway_alone_and_shows_the_devices_values(station,
                                                                                browser):
    browser.get(station.url)
    assert live(browser), browser.find_element(By.ID, "live").text
    assert "23.45 °C" in point_row(browser, THERMOMETER_ID, 0).text
    assert point_row(browser, THERMOMETER_ID, 1).find_element(By.CLASS_NAME, "value").text == "3"
    assert "512 steps" in point_row(browser, VALVE_ID, 0).text
    document = station.document()
    assert document["buses"][0]["devices"][0]["points"][0]["value"] == 23.45
    # A few polls later, so that the polls' requests are in the log too.
    time.sleep(1.2)
    assert [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"] == []
    requested = []
    for entry in browser.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Network.requestWillBeSent":
            requested.append(message["params"]["request"]["url"])
    assert f"{station.url}status.json" in requested
    # The browser's own pages (chrome://) and data: URLs go over no network.
    outside = [url for url in requested
               if url.split(":")[0] not in ("chrome", "data") and not url.startswith(station.url)]
    assert outside == []


@pytest.mark.timing
def test_a_changed_value_shows_within_two_seconds_without_a_reload(tmp_path, sim, gateways,
                                                                   browser):
    station = Station(tmp_path, sim, gateways, CHANGING_THERMOMETER)
    browser.get(station.url)
    assert live(browser)
    browser.execute_script("window.notReloaded = true;")
    opened = station.document()["buses"][0]["since"]
    # The first change of the device's value at least a second from now, so
    # that the page shows the value before it first. Counted from the
    # earliest moment its clock may have started: the device changes then
    # or a little later, never sooner.
    earliest, _ = station.device_started
    step = math.ceil((time.monotonic() + 1 - earliest) / TEMPERATURE_STEP_S)
    change = earliest + step * TEMPERATURE_STEP_S
    (old, _), (new, new_value) = TEMPERATURES[(step - 1) % 2], TEMPERATURES[step % 2]
    wait_for_text(browser, THERMOMETER_ID, "tr.point .value", old,
                  timeout=change - time.monotonic())
    wait_for_text(browser, THERMOMETER_ID, "tr.point .value", new,
                  timeout=change + 2 - time.monotonic())
    assert browser.execute_script("return window.notReloaded === true;")
    bus = station.document()["buses"][0]
    # The same port, open all along: the device's own value changed.
    assert (bus["open"], bus["since"]) == (True, opened)
    assert bus["devices"][0]["points"][0]["value"] == new_value


@pytest.mark.timing
def test_a_stopped_device_shows_offline_with_its_points_stale_and_comes_back(station, browser):
    browser.get(station.url)
    assert live(browser)
    wait_for_text(browser, THERMOMETER_ID, "h3 .badge", "ONLINE")
    assert "STALE" not in point_row(browser, THERMOMETER_ID, 0).text
    errors_before = station.document()["buses"][0]["devices"][0]["error_count"]
    os.kill(station.device.pid, signal.SIGSTOP)
    try:
        # offline_after polls of 100 ms, a retry each, and the page's poll.
        wait_for_text(browser, THERMOMETER_ID, "h3 .badge", "OFFLINE", timeout=3)
        document = station.document()
        thermometer = document["buses"][0]["devices"][0]
        assert thermometer["online"] is False
        assert all(point["stale"] for point in thermometer["points"])
        # Offline once offline_after polls had failed (each with its retry),
        # and asked only at the offline interval since.
        assert thermometer["error_count"] - errors_before <= 2 * OFFLINE_AFTER + 2
        for row in range(2):
            assert "STALE" in point_row(browser, THERMOMETER_ID, row).text
    finally:
        os.kill(station.device.pid, signal.SIGCONT)
    wait_for_text(browser, THERMOMETER_ID, "h3 .badge", "ONLINE", timeout=5)
    assert wait_for(lambda: "STALE" not in point_row(browser, THERMOMETER_ID, 0).text, 3)
    assert "23.45 °C" in point_row(browser, THERMOMETER_ID, 0).text
    assert station.document()["buses"][0]["devices"][0]["online"] is True


def test_a_bus_whose_port_is_missing_shows_the_reason(station, browser):
    browser.get(station.url)
    assert live(browser)
    badge = browser.find_element(By.ID, "buses.1").find_element(By.CSS_SELECTOR, "h2 .badge")
    assert badge.text == "NOT OPEN: No such file or directory"
    wait_for_text(browser, "buses.1.devices.0", "h3 .badge", "OFFLINE")
    bus = station.document()["buses"][1]
    assert (bus["open"], bus["problem"]) == (False, "No such file or directory")
    assert bus["devices"][0]["points"][0]["stale"] is True


def test_without_javascript_the_page_lists_every_device_and_point(station,
                                                                  browser_without_javascript):
    assert wait_for(lambda: station.document()["buses"][0]["devices"][1]["points"][0]["value"])
    browser_without_javascript.get(station.url)
    text = browser_without_javascript.find_element(By.TAG_NAME, "body").text
    assert "without JavaScript this page does not update" in text
    for name in ("bus1", "bus2", "thermometer", "valve", "pump",
                 "temperature", "level", "position", "speed"):
        assert name in text
    assert "23.45 °C" in point_row(browser_without_javascript, THERMOMETER_ID, 0).text
    assert "512 steps" in point_row(browser_without_javascript, VALVE_ID, 0).text
    assert "NOT OPEN: No such file or directory" in text
    # Its recent readings drawn too.
    spark = point_row(browser_without_javascript, VALVE_ID, 0).find_element(By.TAG_NAME, "svg")
    assert spark.find_elements(By.TAG_NAME, "polyline")


@pytest.mark.timing
def test_a_page_whose_gateway_stopped_says_so_and_marks_every_value_stale(station, browser):
    browser.get(station.url)
    assert live(browser)
    assert "STALE" not in point_row(browser, VALVE_ID, 0).text
    station.gateway.stop()
    # Three seconds without an answer, and the page's next poll.
    assert wait_for(lambda: browser.find_element(By.ID, "live").text.startswith("NOT UPDATING"),
                    5, step=0.05), browser.find_element(By.ID, "live").text
    assert "STALE" in point_row(browser, VALVE_ID, 0).text
    assert "512 steps" in point_row(browser, VALVE_ID, 0).text
