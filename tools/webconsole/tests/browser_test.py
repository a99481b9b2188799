#!/usr/bin/python3
"""The console's page in a real browser: headless Chromium driven through WebDriver.

Starts a private naming service, event channel, the specimen driver and the console on
127.0.0.1, then checks that the page lists the driver, sends a TELEM from the command
box, shows the event in the log (a <script> string as text) and as a point on its plot.
Usage: browser_test.py BUILD_DIR OUTPUT_DIR [--docs PNG]
Exit status 77 (skipped) only when the browser packages are not installed.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    skip("python3-selenium is not installed (scripts/install-deps.sh installs it)")
for program in ("/usr/bin/chromium", "/usr/bin/chromedriver"):
    if not os.access(program, os.X_OK):
        skip(f"{program} is missing (packages chromium and chromium-driver)")
# ChromeDriver reaches the browser, and Selenium reaches ChromeDriver, by the name
# localhost; a bare chroot without /etc/hosts cannot resolve it.
try:
    socket.getaddrinfo("localhost", None)
except OSError as error:
    skip(f"the name localhost does not resolve ({error}; no /etc/hosts?): "
         "the browser's driver cannot reach the browser")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Services:
    """The processes of the test, stopped by process id (TERM, then KILL)."""

    def __init__(self, work):
        self.work = work
        self.processes = []

    def start(self, name, argv, cwd=None):
        log = open(os.path.join(self.work, name + ".log"), "wb")
        process = subprocess.Popen(argv, cwd=cwd, stdout=log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        self.processes.append((name, process))
        return process

    def log(self, name):
        with open(os.path.join(self.work, name + ".log"), "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        for _, process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(5)


def wait_until(what, check, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            if check():
                return
        except Exception:
            pass
        time.sleep(0.1)
    raise AssertionError(f"{what} did not happen within {seconds} s")


def quiet_run(argv):
    return subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=15).returncode == 0


def main():
    args = sys.argv[1:]
    docs = None
    if "--docs" in args:
        docs = args[args.index("--docs") + 1]
        del args[args.index("--docs"):args.index("--docs") + 2]
    build, out = os.path.abspath(args[0]), os.path.abspath(args[1])
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="webconsole-browser.")
    services = Services(work)
    browser = None
    try:
        ns, ev, drv = free_port(), free_port(), free_port()
        initref = f"NameService=corbaloc::127.0.0.1:{ns}/NameService"
        for d in ("names", "events", "driver", "chrome"):
            os.mkdir(os.path.join(work, d))
        services.start("names", ["omniNames", "-start", str(ns), "-datadir", f"{work}/names",
                                 "-ORBendPoint", f"giop:tcp:127.0.0.1:{ns}"])
        wait_until("omniNames answering", lambda: quiet_run(["nameclt", "-ORBInitRef", initref, "list"]))
        services.start("events", ["omniEvents", "-f", "-p", str(ev), "-l", f"{work}/events",
                                  "-ORBendPointPublish", f"giop:tcp:127.0.0.1:{ev}",
                                  "-ORBInitRef", initref])
        wait_until("the channel factory registered", lambda: quiet_run(
            ["nameclt", "-ORBInitRef", initref, "resolve", "EventChannelFactory"]))
        assert quiet_run(["eventc", "-n", "SpecimenChannel", "-q", "100000", "-ORBInitRef", initref,
                          "-ORBendPoint", "giop:tcp:127.0.0.1:"]), "eventc failed"
        shutil.copy(os.path.join(ROOT, "specimen", "Specimen-config.example.xml"),
                    os.path.join(work, "driver", "Specimen-config.xml"))
        services.start("driver", [f"{build}/specimen/specimen", "-ORBendPoint",
                                  f"giop:tcp:127.0.0.1:{drv}", "-ORBInitRef", initref],
                       cwd=f"{work}/driver")
        wait_until("the driver answering", lambda: quiet_run(
            [f"{build}/tools/specimenctl/specimenctl", "ping", f"corbaloc::127.0.0.1:{drv}/Specimen"]))
        console_port = free_port()
        services.start("console", [f"{build}/tools/webconsole/webconsole", "--listen",
                                   f"127.0.0.1:{console_port}", "--naming", f"127.0.0.1:{ns}",
                                   "--channel", "SpecimenChannel"])
        base = f"http://127.0.0.1:{console_port}"
        wait_until("the console serving", lambda: "serving" in services.log("console"))

        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--disable-dev-shm-usage", "--window-size=1200,860",
                     f"--user-data-dir={work}/chrome"):
            options.add_argument(flag)
        service = Service("/usr/bin/chromedriver", log_path=os.path.join(work, "chromedriver.log"))
        browser = webdriver.Chrome(service=service, options=options)
        browser.set_page_load_timeout(20)
        browser.set_script_timeout(20)
        wait = WebDriverWait(browser, 20)

        browser.get(base + "/")
        assert browser.title == "Payload web console", browser.title
        # The driver is listed and answers.
        wait.until(lambda b: "answers" in b.find_element(
            By.CSS_SELECTOR, '.driver[data-name="Specimen"] .driver-state').text)
        wait.until(lambda b: b.execute_script(
            "return Object.values(window.webconsole.streams).every(s => s.open && s.joined)"))

        # A TELEM from the command box, with a string field that is markup.
        markup = "<script>window.injected=1</script><b>bold</b>"
        box = browser.find_element(By.CSS_SELECTOR, '.driver[data-name="Specimen"]')
        command = box.find_element(By.CSS_SELECTOR, ".command-input")
        command.send_keys(f"TELEM Probe Telemetry Specimen temp,double,21.5 note,string,{markup}")
        box.find_element(By.CSS_SELECTOR, ".command-send").click()
        wait.until(lambda b: box.find_element(By.CSS_SELECTOR, ".command-result").text.startswith("result"))

        row = wait.until(lambda b: b.find_element(By.CSS_SELECTOR, 'tr.log-row[data-name="Probe"]'))
        fields = row.find_element(By.CSS_SELECTOR, "td.fields").text
        assert markup in fields, f"the markup does not show as text: {fields!r}"
        assert "temp=21.5" in fields, fields
        assert browser.execute_script("return typeof window.injected") == "undefined"
        assert not browser.find_elements(By.CSS_SELECTOR, "#log-body script, #log-body b")

        # One point on the Probe plot, drawn on a canvas; the next TELEM adds another.
        wait.until(lambda b: b.execute_script(
            "const p = window.webconsole.plots.Probe; return p && p.graph && p.graph.numRows() === 1"))
        assert browser.find_elements(By.CSS_SELECTOR, '.plot[data-event="Probe"] canvas')
        command.clear()
        command.send_keys("TELEM Probe Telemetry Specimen temp,double,23.25")
        box.find_element(By.CSS_SELECTOR, ".command-send").click()
        wait.until(lambda b: b.execute_script(
            "return window.webconsole.plots.Probe.graph.numRows() === 2"))
        last = browser.execute_script(
            "const g = window.webconsole.plots.Probe.graph; "
            "return g.getValue(g.numRows() - 1, g.indexFromSetName('temp'))")
        assert last == 23.25, last

        # The filter hides rows of other names and brings them back.
        name_filter = browser.find_element(By.ID, "filter-name")
        name_filter.send_keys("nothing-like-this")
        assert not row.is_displayed()
        name_filter.clear()
        name_filter.send_keys("prob")
        assert row.is_displayed()
        name_filter.clear()

        # A few more points for a plot worth looking at, then the screenshot.
        for i in range(8):
            body = json.dumps({"command": f"TELEM Temperatures Telemetry Specimen "
                               f"probe,double,{20 + (i * 7) % 5 + i * 0.3} count,ushort,{i}"}).encode()
            request = urllib.request.Request(base + "/api/drivers/Specimen/command", data=body,
                                             headers={"Content-Type": "application/json"})
            with urllib.request.urlopen(request, timeout=10) as answer:
                assert answer.status == 200
            time.sleep(0.15)
        wait.until(lambda b: b.execute_script(
            "const p = window.webconsole.plots.Temperatures; return p && p.graph.numRows() === 8"))
        shot = os.path.join(out, "webconsole.png")
        browser.save_screenshot(shot)
        print(f"screenshot: {shot}")
        if docs:
            shutil.copy(shot, docs)
        print("browser test passed")
        return 0
    except Exception as error:
        if browser is not None:
            try:
                browser.save_screenshot(os.path.join(out, "webconsole-failure.png"))
                print("browser console:", browser.get_log("browser"))
            except Exception:
                pass
        print(f"FAILED: {error!r}")
        for name, _ in services.processes:
            print(f"--- {name} log ---\n{services.log(name)[-3000:]}")
        return 1
    finally:
        if browser is not None:
            browser.quit()
        services.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
