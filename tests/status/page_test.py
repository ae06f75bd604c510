#!/usr/bin/python3
"""The status page in headless Chromium over the DevTools protocol.

It loads with no request leaving the machine, shows the lamp's colour and the last unit's
verdicts, changes within a second when the next unit ends, shows a <script> in a model name
as text, and leaves a screenshot in the artefacts folder. Prints the time to first paint.

usage: page_test.py FIXTURE ARTEFACTS_DIR
"""
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import websocket

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")


class DevTools:
    def __init__(self, url):
        self.ws = websocket.create_connection(url, timeout=30, suppress_origin=True)
        self.next_id = 0
        self.events = []

    def call(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        self.ws.send(json.dumps(message))
        while True:
            reply = json.loads(self.ws.recv())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            self.events.append(reply)


class Fixture:
    def __init__(self, path):
        self.p = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.p.stdout.readline().split()[1])

    def tell(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        assert self.p.stdout.readline().strip() == "ok"

    def close(self):
        self.p.stdin.write("quit\n")
        self.p.stdin.flush()
        self.p.wait(10)


failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def start_browser(profile):
    """Headless Chromium with its DevTools on a free port; (process, DevTools URL or None)."""
    browser = subprocess.Popen(
        [CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--disable-default-apps", "--mute-audio", "--hide-scrollbars",
         "--remote-debugging-port=0", f"--user-data-dir={profile}", "--window-size=1280,900",
         "about:blank"],
        stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
    deadline = time.time() + 60
    while time.time() < deadline:
        line = browser.stderr.readline()
        m = re.search(r"DevTools listening on (ws://\S+)", line)
        if m:
            return browser, m.group(1)
    return browser, None


class Tab:
    """One page of the browser, with the protocol's domains this test needs."""

    def __init__(self, url):
        self.dt = DevTools(url)
        target = self.dt.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.dt.call("Target.attachToTarget", targetId=target,
                                    flatten=True)["sessionId"]
        for domain in ("Network", "Page", "Runtime"):
            self.dt.call(domain + ".enable", self.session)
        self.dt.call("Page.setLifecycleEventsEnabled", self.session, enabled=True)

    def call(self, method, **params):
        return self.dt.call(method, self.session, **params)

    def evaluate(self, expression):
        r = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        return r.get("result", {}).get("value")

    def wait_for(self, expression, limit):
        start = time.time()
        while time.time() - start < limit:
            if self.evaluate(expression):
                return time.time() - start
            time.sleep(0.02)
        return None

    def screenshot(self, path):
        shot = self.call("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot))
        print(f"screenshot: {path}")


def main():
    fixture_path, artefacts = sys.argv[1], sys.argv[2]
    if not CHROMIUM:
        print("chromium is not installed (make deps installs it)")
        return 1
    os.makedirs(artefacts, exist_ok=True)
    fixture = Fixture(fixture_path)
    fixture.tell("unit pass KV0001")
    profile = tempfile.mkdtemp(prefix="touchcal-chromium-")
    browser, url = start_browser(profile)
    try:
        if not url:
            print("chromium did not start")
            return 1
        tab = Tab(url)
        dt, session = tab.dt, tab.session
        evaluate, wait_for = tab.evaluate, tab.wait_for
        page = f"http://127.0.0.1:{fixture.port}/"

        dt.events.clear()
        dt.call("Page.navigate", session, url=page)
        check(wait_for("document.readyState === 'complete' && "
                       "document.getElementById('link').textContent === 'live'", 10) is not None,
              "the page loads and its event stream is live")
        # From the navigation's start to the first paint with content, as the browser's
        # lifecycle events time them.
        deadline = time.time() + 5
        stamps = {}
        while time.time() < deadline and "firstContentfulPaint" not in stamps:
            for e in dt.events:
                if e.get("method") == "Page.lifecycleEvent":
                    stamps.setdefault(e["params"]["name"], e["params"]["timestamp"])
            if "firstContentfulPaint" not in stamps:
                evaluate("1")
                time.sleep(0.05)
        if "init" in stamps and "firstContentfulPaint" in stamps:
            print("figure: time to first contentful paint "
                  f"{1000 * (stamps['firstContentfulPaint'] - stamps['init']):.1f} ms")
        else:
            print(f"figure: no paint timing ({sorted(stamps)})")

        requested = [e["params"]["request"]["url"] for e in dt.events
                     if e.get("method") == "Network.requestWillBeSent"]
        outside = [u for u in requested if not (u.startswith(page) or u.startswith("data:"))]
        check(requested and not outside, f"every request stays on this machine: {requested}")

        lamp = evaluate("getComputedStyle(document.getElementById('lamp')).backgroundColor")
        check(lamp == "rgb(22, 163, 74)", f"the lamp shows green: {lamp}")
        steps = evaluate("document.getElementById('steps').innerText")
        check(steps and "line range test" in steps and "Passed" in steps and "Failed" not in steps,
              f"the last unit's verdicts: {steps!r}")
        check(evaluate("document.getElementById('serial').textContent") == "KV0001", "its serial")

        # The next unit fails: the page shows it within a second.
        start = time.time()
        fixture.tell("unit fail KV0002")
        took = wait_for("document.getElementById('outcome').textContent === 'FAIL'", 5)
        check(took is not None and took < 1.0, f"the next unit shows within a second: {took}")
        check(evaluate("document.querySelectorAll('#picture g.failing').length") == 2,
              "the picture marks the two failing lines")
        check(evaluate("document.querySelectorAll('#recent tr').length") == 2, "two units listed")

        fixture.tell("lamp red")
        check(wait_for("getComputedStyle(document.getElementById('lamp')).backgroundColor"
                       " === 'rgb(225, 29, 29)'", 2) is not None, "the lamp turns red")

        hostile = "<script>window.pwned=1</script><img src=x onerror=window.pwned=2>"
        fixture.tell("model " + hostile)
        fixture.tell("unit pass KV0003")
        wait_for("document.getElementById('serial').textContent === 'KV0003'", 3)
        check(evaluate("document.getElementById('model').textContent") == hostile,
              "a model name with <script> shows as text")
        check(evaluate("typeof window.pwned") == "undefined", "and runs nothing")
        dt.call("Page.reload", session)
        wait_for("document.getElementById('serial').textContent === 'KV0003'", 5)
        check(evaluate("document.getElementById('model').textContent") == hostile and
              evaluate("typeof window.pwned") == "undefined",
              "also in the state the page is served with")

        fixture.tell("model KV-15")
        fixture.tell("unit fail KV0004")
        wait_for("document.getElementById('serial').textContent === 'KV0004'", 3)
        tab.screenshot(os.path.join(artefacts, "status-page.png"))
    finally:
        browser.kill()
        browser.wait(10)
        fixture.close()
        shutil.rmtree(profile, ignore_errors=True)
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
