"""What a test of the page runs on: the page from a static server on 127.0.0.1, headless
Chromium with the stand-in serial port, the bridge, and ventrik-sim on a pseudo-terminal
behind it. Everything but the stand-in is the real thing: the page, its WebAssembly
engine and the engine's Web Serial port."""

import functools
import http.server
import pathlib
import subprocess
import sys
import threading
import time

import chromium
import serial_bridge

HERE = pathlib.Path(__file__).resolve().parent


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                          **{".wasm": "application/wasm", ".js": "text/javascript", ".svg": "image/svg+xml"})

    def log_message(self, *arguments):
        pass


class StaticServer:
    """Serves a folder on 127.0.0.1, as any static server would."""

    def __init__(self, folder):
        handler = functools.partial(_QuietHandler, directory=str(folder))
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Simulator:
    """ventrik-sim on a new pseudo-terminal, linked as `link`, its memories dumped."""

    def __init__(self, program, work, options=(), name="sim"):
        self.link = work / name
        self.flash = work / f"{name}.flash"
        self.eeprom = work / f"{name}.eeprom"
        self.log_path = work / f"{name}.log"
        for path in (self.flash, self.eeprom):
            if path.exists():
                path.unlink()
        self._log = open(self.log_path, "w")
        self.process = subprocess.Popen(
            [str(program), "--link", str(self.link), "--pace", "--dump-flash", str(self.flash),
             "--dump-eeprom", str(self.eeprom), *options],
            stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT, preexec_fn=chromium.ends_with_parent)
        deadline = time.monotonic() + 10
        while not self.link.is_symlink():
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError("ventrik-sim did not start: " + self.log())
            time.sleep(0.01)

    def log(self):
        self._log.flush()
        return self.log_path.read_text(errors="replace")

    def memory(self, which):
        path = self.flash if which == "flash" else self.eeprom
        return path.read_bytes() if path.exists() else b""

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            chromium.await_end(self.process)
        self._log.close()
        if self.link.is_symlink():
            self.link.unlink()


def stand_in_script(bridge_url, with_serial=True):
    """What goes into the page before its own scripts."""
    if not with_serial:
        # A browser without Web Serial, as Safari and Firefox are.
        return "delete Navigator.prototype.serial;"
    return f"window.ventrikBridgeUrl = {bridge_url!r};\n" + (HERE / "stand_in.js").read_text()


class PageRig:
    """The page in a browser, wired through the bridge to a simulator."""

    def __init__(self, page_dir, sim_program, work, sim_options=(), with_serial=True):
        self.work = pathlib.Path(work)
        self.sim_program = sim_program
        self.sim = self.bridge = self.server = self.browser = self.page = None
        try:
            self.sim = Simulator(sim_program, self.work, sim_options)
            self.bridge = serial_bridge.Bridge(str(self.sim.link))
            self.bridge_url = f"ws://127.0.0.1:{self.bridge.listen()}"
            self.server = StaticServer(page_dir)
            self.browser = chromium.Browser()
            self.page = self.browser.new_page(stand_in_script(self.bridge_url, with_serial))
            self.open()
        except BaseException:
            # Nothing a failed start began may outlive the test: a browser, a simulator.
            self.close()
            raise

    def open(self):
        self.page.navigate(self.server.url + "index.html")
        self.page.wait_for("document.documentElement.dataset.ready", 60, "the page to be ready")

    def restart_sim(self, options=()):
        """A fresh target: new memories, the same device link for the bridge."""
        self.sim.close()
        self.sim = Simulator(self.sim_program, self.work, options)

    def close(self):
        """Ends everything the rig started, each part even when another fails to end."""
        for part in (self.page, self.browser, self.server, self.bridge, self.sim):
            try:
                if part is not None:
                    part.close()
            except Exception as error:  # noqa: BLE001 - the others are ended all the same
                print(f"closing {type(part).__name__}: {error}", file=sys.stderr)

    # ---- what the page shows

    def status(self):
        return self.page.text("#status-word")

    def led(self):
        return self.page.evaluate("document.getElementById('led').dataset.color")

    def log_lines(self):
        return self.page.evaluate("Array.from(document.querySelectorAll('#log .entry span'), e => e.textContent)")

    def disabled(self, selector):
        return self.page.evaluate(f"document.querySelector('{selector}').disabled")

    def wait_status(self, *words, timeout=30.0):
        """Waits until the LED's word is one of `words` and no task runs; returns it."""
        wanted = list(words)
        self.page.wait_for(f"{wanted!r}.includes(document.getElementById('status-word').textContent) && "
                           "document.getElementById('stop').disabled", timeout,
                           f"the status {' or '.join(words)} (it reads {self.status()!r})")
        return self.status()

    def diagnosis(self):
        """What helps find why a check failed."""
        lines = "\n".join(self.log_lines() or [])
        console = "\n".join(self.page.collect_console())
        return f"\n-- page log:\n{lines}\n-- console:\n{console}\n-- simulator:\n{self.sim.log()}"
