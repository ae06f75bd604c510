#!/usr/bin/python3
"""The real program's status page in headless Chromium while a station runs units on the
virtual devices: the page shows the lamp's colour and the last unit's verdicts, and shows
the next unit within a second of the station's last answer; today's charts count the units
from records.db, and a unit of the list opens its page with the commands the station sent.

usage: page_program_test.py TOUCHCAL TOUCHCAL_STATION ARTEFACTS_DIR
"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_test import CHROMIUM, Tab, check, failures, start_browser  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Program:
    def __init__(self, binary, work, port):
        env = {"PATH": "/usr/bin:/bin", "XDG_RUNTIME_DIR": work,
               "TOUCHCAL_CONF": os.path.join(work, "none.conf")}
        self.p = subprocess.Popen(
            [binary, "--simulate", "--headless", "--port", str(port), "--workdir", work,
             "--status-listen", "127.0.0.1:0"],
            stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True, env=env)
        self.lines = []
        self.page_port = None
        self.ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stderr:
            self.lines.append(line)
            m = re.search(r"status page on http://127\.0\.0\.1:(\d+)/", line)
            if m:
                self.page_port = int(m.group(1))
                self.ready.set()

    def end(self):
        self.p.terminate()
        self.p.wait(20)


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def station_cycle(binary, port):
    """Runs one unit; returns the time the station read the label's answer."""
    s = subprocess.Popen([binary, "--port", str(port), "--cycle"], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    answered = None
    for line in s.stdout:
        if "BARCODE_" in line and answered is None:
            answered = time.time()
    s.wait(60)
    return answered, s.returncode


def main():
    touchcal, station, artefacts = sys.argv[1:4]
    if not CHROMIUM:
        print("chromium is not installed (make deps installs it)")
        return 1
    os.makedirs(artefacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="touchcal-page-program-")
    port = free_port()
    program = Program(touchcal, work, port)
    browser = None
    try:
        if not program.ready.wait(30):
            print("".join(program.lines))
            return 1
        deadline = time.time() + 30
        while not listening(port) and time.time() < deadline:
            time.sleep(0.05)
        browser, url = start_browser(os.path.join(work, "chromium"))
        if not url:
            print("chromium did not start")
            return 1
        tab = Tab(url)
        tab.call("Page.navigate", url=f"http://127.0.0.1:{program.page_port}/")
        check(tab.wait_for("document.getElementById('link').textContent === 'live'", 10)
              is not None, "the program's page is live")
        check(tab.evaluate("document.getElementById('plug').textContent") == "present",
              "it shows the plug state")

        answered, code = station_cycle(station, port)
        check(code == 0, "the station ran a unit")
        took = tab.wait_for("document.getElementById('outcome').textContent === 'PASS'", 5)
        check(took is not None, "the unit shows as passed")
        first = tab.evaluate("document.getElementById('serial').textContent")
        steps = tab.evaluate("document.getElementById('steps').innerText") or ""
        check("line range test\tPassed" in steps and "label\tPassed" in steps,
              f"with its verdicts: {steps!r}")
        lamp = tab.evaluate("getComputedStyle(document.getElementById('lamp')).backgroundColor")
        word = tab.evaluate("document.getElementById('lampword').textContent")
        colours = {"grey": "rgb(156, 163, 175)", "red": "rgb(225, 29, 29)",
                   "green": "rgb(22, 163, 74)"}
        check(colours.get(word) == lamp, f"the lamp shows its colour: {word} {lamp}")

        # The next unit: on the page within a second of the station's label answer.
        answered, code = station_cycle(station, port)
        seen = None
        start = time.time()
        while time.time() - start < 5:
            serial = tab.evaluate("document.getElementById('serial').textContent")
            if serial and serial != first:
                seen = time.time()
                break
            time.sleep(0.02)
        check(code == 0 and answered and seen and seen - answered < 1.0,
              f"the next unit shows within a second: {seen and answered and seen - answered}")
        check(tab.evaluate("document.querySelectorAll('#recent tr').length") == 2,
              "both units listed")
        took = tab.wait_for("[...document.querySelectorAll('#charts svg.hours text.units')]"
                            ".reduce((n, t) => n + Number(t.textContent), 0) === 2", 5)
        check(took is not None, "today's charts count both units from records.db")
        tab.screenshot(os.path.join(artefacts, "status-page-program.png"))

        tab.call("Page.navigate", url=tab.evaluate("document.querySelector('#recent a').href"))
        check(tab.wait_for("document.getElementById('commands') !== null && "
                           "document.getElementById('serial').textContent === "
                           + json.dumps(serial or "") + "", 5) is not None,
              "the newest unit's page opens from the list")
        commands = tab.evaluate("document.getElementById('commands').innerText") or ""
        check(re.search(r"WriteBarCode\t\S+\t\d+ ms", commands) is not None,
              f"with the station's commands, replies and durations: {commands!r}")
    finally:
        if browser:
            browser.kill()
            browser.wait(10)
        program.end()
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
