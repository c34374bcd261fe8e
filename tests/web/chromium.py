"""Headless Chromium driven through its DevTools protocol, from the standard library: the
browser found on PATH (or $VENTRIK_CHROMIUM), a page per test, and the user's means on it:
mouse clicks at a control's place, keys, typed text, files given to a file chooser or
dropped on the page, screenshots and downloads."""

import base64
import ctypes
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

import websocket


class ProtocolError(Exception):
    pass


def ends_with_parent():
    """For subprocess' preexec_fn: the child is ended when the test that started it dies
    (killed at its time-out), so that no browser or simulator outlives a test."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def await_end(process, timeout=10.0):
    """Waits for a process that was asked to end; kills it when it does not."""
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def find_chromium():
    named = os.environ.get("VENTRIK_CHROMIUM")
    if named:
        return named
    for name in ("chromium", "chromium-browser", "google-chrome"):
        found = shutil.which(name)
        if found:
            return found
    return None


def _browser_arguments(executable, profile, width, height):
    arguments = [
        executable, "--headless=new", "--remote-debugging-port=0", f"--user-data-dir={profile}",
        # The machine has no network but loopback: nothing else is to be reached.
        "--no-first-run", "--no-default-browser-check", "--disable-gpu", "--disable-quic",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--disable-features=Translate,MediaRouter", f"--window-size={width},{height}", "about:blank",
    ]
    # Chromium refuses to start as root with its sandbox; users are never root.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        arguments.insert(1, "--no-sandbox")
    return arguments


class Browser:
    def __init__(self, width=1100, height=1300, executable=None):
        executable = executable or find_chromium()
        if not executable:
            raise RuntimeError("no chromium on PATH")
        self.profile = tempfile.mkdtemp(prefix="ventrik-chromium-")
        self.process = subprocess.Popen(_browser_arguments(executable, self.profile, width, height),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True, errors="replace",
                                        preexec_fn=ends_with_parent)
        self.stderr = []
        url = self._devtools_url()
        threading.Thread(target=self._drain_stderr, daemon=True).start()
        self._socket = websocket.connect(url)
        self._next_id = 0
        self._results = {}
        self._events = []
        self._condition = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _devtools_url(self):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            line = self.process.stderr.readline()
            if not line:
                break
            self.stderr.append(line)
            if line.startswith("DevTools listening on "):
                return line.split(" ", 3)[3].strip()
        self.process.kill()
        raise RuntimeError("chromium did not start:\n" + "".join(self.stderr[-30:]))

    def _drain_stderr(self):
        for line in self.process.stderr:
            self.stderr.append(line)

    def _read(self):
        try:
            while True:
                _, payload = self._socket.receive()
                message = json.loads(payload)
                with self._condition:
                    if "id" in message:
                        self._results[message["id"]] = message
                    else:
                        self._events.append(message)
                    self._condition.notify_all()
        except (websocket.Closed, OSError):
            with self._condition:
                self._results[-1] = None
                self._condition.notify_all()

    def send(self, method, params=None, session=None, timeout=30.0):
        with self._condition:
            self._next_id += 1
            number = self._next_id
        message = {"id": number, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self._socket.send(json.dumps(message))
        deadline = time.monotonic() + timeout
        with self._condition:
            while number not in self._results:
                left = deadline - time.monotonic()
                if left <= 0 or -1 in self._results:
                    raise ProtocolError(f"{method}: no answer from the browser")
                self._condition.wait(left)
            answer = self._results.pop(number)
        if "error" in answer:
            raise ProtocolError(f"{method}: {answer['error'].get('message')}")
        return answer.get("result", {})

    def take_events(self, session, method, remove=True):
        with self._condition:
            found = [e for e in self._events if e.get("sessionId") == session and e.get("method") == method]
            if remove:
                self._events = [e for e in self._events if e not in found]
        return found

    def wait_event(self, session, method, timeout=30.0):
        deadline = time.monotonic() + timeout
        with self._condition:
            while True:
                for event in self._events:
                    if event.get("sessionId") == session and event.get("method") == method:
                        self._events.remove(event)
                        return event.get("params", {})
                left = deadline - time.monotonic()
                if left <= 0:
                    raise ProtocolError(f"no {method} within {timeout} s")
                self._condition.wait(left)

    def new_page(self, setup_script=None):
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        return Page(self, session, target, setup_script)

    def close(self):
        try:
            self.send("Browser.close", timeout=5)
        except (ProtocolError, OSError):
            pass
        await_end(self.process)
        self._socket.close()
        shutil.rmtree(self.profile, ignore_errors=True)


class Page:
    def __init__(self, browser, session, target, setup_script):
        self.browser = browser
        self.session = session
        self.target = target
        self.console = []
        for domain in ("Page", "Runtime", "DOM"):
            self.send(f"{domain}.enable")
        if setup_script:
            self.send("Page.addScriptToEvaluateOnNewDocument", source=setup_script)

    def send(self, method, timeout=30.0, **params):
        return self.browser.send(method, params, self.session, timeout)

    def collect_console(self):
        for event in self.browser.take_events(self.session, "Runtime.consoleAPICalled"):
            args = event["params"].get("args", [])
            self.console.append(" ".join(str(a.get("value", a.get("description", ""))) for a in args))
        for event in self.browser.take_events(self.session, "Runtime.exceptionThrown"):
            details = event["params"]["exceptionDetails"]
            self.console.append("exception: " + details.get("exception", {}).get("description", details["text"]))
        return self.console

    def navigate(self, url, timeout=30.0):
        self.browser.take_events(self.session, "Page.loadEventFired")
        self.send("Page.navigate", url=url)
        self.browser.wait_event(self.session, "Page.loadEventFired", timeout)

    def evaluate(self, expression, timeout=30.0):
        result = self.send("Runtime.evaluate", timeout=timeout, expression=expression, awaitPromise=True,
                           returnByValue=True)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise ProtocolError(details.get("exception", {}).get("description", details.get("text")))
        return result["result"].get("value")

    def wait_for(self, expression, timeout=30.0, what=None):
        """Polls `expression` until it is truthy and returns its value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"waited {timeout} s for {what or expression}")
            time.sleep(0.05)

    def text(self, selector):
        return self.evaluate(f"document.querySelector({json.dumps(selector)}).textContent")

    def center(self, selector):
        box = self.evaluate(f"""(() => {{
            const element = document.querySelector({json.dumps(selector)});
            element.scrollIntoView({{block: 'center'}});
            const r = element.getBoundingClientRect();
            return [r.left + r.width / 2, r.top + r.height / 2];
        }})()""")
        if not box:
            raise AssertionError(f"no {selector} on the page")
        return box

    def click(self, selector):
        x, y = self.center(selector)
        self.send("Input.dispatchMouseEvent", type="mouseMoved", x=x, y=y)
        for kind in ("mousePressed", "mouseReleased"):
            self.send("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", clickCount=1)

    _keys = {
        "Enter": ("Enter", 13, "\r"), "Tab": ("Tab", 9, None), "Escape": ("Escape", 27, None),
        "ArrowDown": ("ArrowDown", 40, None), "ArrowUp": ("ArrowUp", 38, None), " ": ("Space", 32, " "),
        "Backspace": ("Backspace", 8, None), "Home": ("Home", 36, None), "End": ("End", 35, None),
    }

    def press(self, key, modifiers=0):
        """A key as the keyboard gives it; modifiers: 1 Alt, 2 Ctrl, 8 Shift."""
        code, virtual, text = self._keys.get(key, (None, None, None))
        if code is None:
            code = "Key" + key.upper() if key.isalpha() else "Digit" + key
            virtual = ord(key.upper())
            text = key if modifiers == 0 else None
        # A keyDown (not a rawKeyDown) with the unmodified text is what access keys are
        # matched against; text makes it type a character too.
        down = {"type": "keyDown", "key": key, "code": code, "windowsVirtualKeyCode": virtual,
                "modifiers": modifiers, "unmodifiedText": key if len(key) == 1 else "", "text": text or ""}
        self.send("Input.dispatchKeyEvent", **down)
        self.send("Input.dispatchKeyEvent", type="keyUp", key=key, code=code, windowsVirtualKeyCode=virtual,
                  modifiers=modifiers)

    def type(self, text):
        for character in text:
            self.send("Input.dispatchKeyEvent", type="keyDown", text=character, key=character)
            self.send("Input.dispatchKeyEvent", type="keyUp", key=character)

    def access_key(self, letter):
        self.press(letter, modifiers=1)

    def _node(self, selector):
        document = self.send("DOM.getDocument", depth=0)["root"]["nodeId"]
        node = self.send("DOM.querySelector", nodeId=document, selector=selector)["nodeId"]
        if not node:
            raise AssertionError(f"no {selector} on the page")
        return node

    def choose_files(self, selector, paths):
        """What the file chooser gives when the user picks these files."""
        self.send("DOM.setFileInputFiles", files=[str(p) for p in paths], nodeId=self._node(selector))

    def drop_files(self, selector, paths):
        """Drags the files from the desktop and drops them on the control."""
        x, y = self.center(selector)
        data = {"items": [], "files": [str(p) for p in paths], "dragOperationsMask": 1}
        for kind in ("dragEnter", "dragOver", "drop"):
            self.send("Input.dispatchDragEvent", type=kind, x=x, y=y, data=data)

    def allow_downloads(self, folder):
        self.browser.send("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(folder),
                                                          "eventsEnabled": True})

    def screenshot(self, path):
        data = self.send("Page.captureScreenshot", format="png", captureBeyondViewport=True)["data"]
        with open(path, "wb") as out:
            out.write(base64.b64decode(data))

    def close(self):
        try:
            self.browser.send("Target.closeTarget", {"targetId": self.target})
        except ProtocolError:
            pass
