"""The page in the browser against the native command line: the upload of one image at one
rate through the same bridge to the same paced simulator (the page through its stand-in
serial port and a WebSocket, `ventrik` through a pseudo-terminal of the bridge), the
kinds alternating; then the page's time to interactive and the size of what a browser
downloads. Prints Markdown.

    python3 bench/web_bench.py --page dist/web --sim build/sim/ventrik-sim --ventrik build/app/ventrik
                               [--kib 32] [--baud 115200] [--runs 3] [--loads 5]
"""

import argparse
import gzip
import json
import os
import pathlib
import select
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tty

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "web"))

import chromium  # noqa: E402
import harness  # noqa: E402
import serial_bridge  # noqa: E402


def seconds_of(clock):
    hours, minutes, seconds = clock.split(":")
    return int(hours) * 3600 + int(minutes) * 60 + float(seconds)


def native_upload(ventrik, port, image, baud, work, bridge=None, sim=None):
    report = work / "report.json"
    finished = subprocess.run([str(ventrik), "--port", str(port), "--baud", str(baud), "--flash", str(image),
                               "--start", "--report", str(report)], capture_output=True, text=True)
    if finished.returncode != 0:
        extra = f"\n{bridge.events}\n{bytes(bridge.sent[:100])!r}\n{sim.log()}" if bridge else ""
        sys.exit(f"ventrik failed ({finished.returncode}):\n{finished.stdout}{finished.stderr}{extra}")
    log = json.loads(report.read_text())["ports"][0]["log"]
    at = {line["text"]: line["t"] for line in log}
    return at["Upload successful!"] - at["Uploading hex file to bootloader:"]


class PageSide:
    def __init__(self, page_dir, bridge_url, image, baud):
        self.server = harness.StaticServer(page_dir)
        self.browser = chromium.Browser()
        self.page = self.browser.new_page(harness.stand_in_script(bridge_url))
        self.page.navigate(self.server.url + "index.html")
        self.page.wait_for("document.documentElement.dataset.ready", 60)
        self.page.click("#choose-port")
        self.page.wait_for("document.getElementById('port').value === '1'", 10)
        self.page.evaluate(f"(() => {{ const b = document.getElementById('baud'); b.value = '{baud}';"
                           " b.dispatchEvent(new Event('change')); })()")
        self.page.choose_files("#flash-input", [image])
        self.page.wait_for("document.getElementById('flash-facts').textContent.includes('record lines')", 10)

    def status(self, word, timeout):
        self.page.wait_for(f"document.getElementById('status-word').textContent === {word!r} && "
                           "document.getElementById('stop').disabled", timeout, word)

    def upload(self):
        self.page.click("#connect")
        self.status("Connected!", 30)
        self.page.click("#program-flash")
        self.status("Done!", 600)
        times = self.page.evaluate("""(() => {
            const entries = Array.from(document.querySelectorAll('#log .entry'), e => [e.lastChild.textContent,
                                                                                       e.firstChild.textContent]);
            const last = text => entries.filter(e => e[0] === text).pop()[1];
            return [last('Uploading hex file to bootloader:'), last('Upload successful!')];
        })()""")
        self.page.click("#start-application")
        self.status("Status", 30)
        return seconds_of(times[1]) - seconds_of(times[0])

    def close(self):
        self.page.close()
        self.browser.close()
        self.server.close()


def time_to_interactive(page_dir, loads):
    """Fresh browser, cache off: from navigation start until the page says it is ready."""
    server = harness.StaticServer(page_dir)
    browser = chromium.Browser()
    page = browser.new_page(harness.stand_in_script("ws://127.0.0.1:9"))
    page.send("Network.enable")
    page.send("Network.setCacheDisabled", cacheDisabled=True)
    ready, loaded, transferred = [], [], 0
    try:
        for _ in range(loads):
            page.navigate(server.url + "index.html")
            ready.append(float(page.wait_for("document.documentElement.dataset.ready", 60)))
            loaded.append(page.evaluate("performance.getEntriesByType('navigation')[0].loadEventEnd"))
            transferred = page.evaluate("performance.getEntriesByType('navigation')[0].encodedBodySize + "
                                        "performance.getEntriesByType('resource').reduce((s, e) => s + "
                                        "e.encodedBodySize, 0)")
    finally:
        page.close()
        browser.close()
        server.close()
    return statistics.median(ready), statistics.median(loaded), transferred


class AnsweringTarget:
    """A pseudo-terminal that answers every 44 bytes (a data line) with XON at once: the
    round trip of each transport alone, without the simulator's pacing."""

    def __init__(self, link):
        self.master, slave = os.openpty()
        tty.setraw(slave)
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(os.ttyname(slave), link)
        self._slave = slave
        threading.Thread(target=self._answer, daemon=True).start()

    def _answer(self):
        pending = 0
        while True:
            try:
                pending += len(os.read(self.master, 4096))
            except OSError:
                return
            while pending >= 44:
                pending -= 44
                os.write(self.master, b"\x11")


def bare_round_trips(page_dir, work, count=300):
    """Median and 90th percentile (ms) of a data line and its XON through the bridge: from
    Python on the bridge's pseudo-terminal, and from the page's stand-in port in Chromium."""
    target = AnsweringTarget(str(work / "answering"))
    bridge = serial_bridge.Bridge(str(work / "answering"))
    url = f"ws://127.0.0.1:{bridge.listen()}"
    bridge.serve_pty(str(work / "answering-cli"))
    fd = os.open(str(work / "answering-cli"), os.O_RDWR | os.O_NOCTTY)
    serial_bridge.set_line(fd, 115200)
    times = []
    for _ in range(count):
        start = time.perf_counter()
        os.write(fd, bytes(44))
        select.select([fd], [], [], 1.0)
        os.read(fd, 16)
        times.append(1000 * (time.perf_counter() - start))
        time.sleep(0.008)
    os.close(fd)
    time.sleep(0.2)
    server = harness.StaticServer(page_dir)
    browser = chromium.Browser()
    try:
        page = browser.new_page(harness.stand_in_script(url))
        page.navigate(server.url + "index.html")
        page.wait_for("document.documentElement.dataset.ready", 60)
        page.click("#choose-port")
        page.wait_for("document.getElementById('port').value === '1'", 10)
        web = page.evaluate(f"""(async () => {{
            const [port] = await navigator.serial.getPorts();
            await port.open({{baudRate: 115200}});
            const reader = port.readable.getReader(), writer = port.writable.getWriter();
            const times = [];
            for (let i = 0; i < {count}; ++i) {{
                const start = performance.now();
                await writer.write(new Uint8Array(44));
                await reader.read();
                times.push(performance.now() - start);
                await new Promise(resolve => setTimeout(resolve, 8));
            }}
            reader.releaseLock();
            writer.releaseLock();
            await port.close();
            return times;
        }})()""", timeout=120)
    finally:
        browser.close()
        server.close()
        bridge.close()
    percentile = lambda values: (statistics.median(values), sorted(values)[int(len(values) * 0.9)])
    return percentile(times), percentile(web)


def sizes(page_dir):
    rows = []
    for path in sorted(pathlib.Path(page_dir).iterdir()):
        data = path.read_bytes()
        rows.append((path.name, len(data), len(gzip.compress(data, 9))))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--page", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--ventrik", required=True)
    parser.add_argument("--kib", type=int, default=32)
    parser.add_argument("--baud", type=int, default=115200)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--loads", type=int, default=5)
    arguments = parser.parse_args()

    work = pathlib.Path(tempfile.mkdtemp(prefix="ventrik-web-bench-"))
    image = work / f"image-{arguments.kib}k.hex"
    subprocess.run(["srec_cat", "-generate", "0", hex(arguments.kib * 1024), "-repeat-string",
                    "ventrik in the browser ", "-o", str(image), "-Intel"], check=True)
    reference = subprocess.run(["srec_cat", str(image), "-Intel", "-o", "-", "-Binary"], check=True,
                               capture_output=True).stdout

    sim = harness.Simulator(arguments.sim, work, ["--rearm", "--pace-input"])
    bridge = serial_bridge.Bridge(str(sim.link))
    url = f"ws://127.0.0.1:{bridge.listen()}"
    cli_port = work / "cli-port"
    bridge.serve_pty(str(cli_port))
    page = PageSide(arguments.page, url, image, arguments.baud)
    native_times, page_times = [], []
    try:
        for _ in range(arguments.runs):
            native_times.append(native_upload(arguments.ventrik, cli_port, image, arguments.baud, work, bridge, sim))
            if sim.memory("flash")[:len(reference)] != reference:
                sys.exit("the native upload did not leave the image in the simulator")
            page_times.append(page.upload())
            if sim.memory("flash")[:len(reference)] != reference:
                sys.exit("the page's upload did not leave the image in the simulator")
    finally:
        page.close()
        bridge.close()
        sim.close()

    lines = (arguments.kib * 1024 + 15) // 16 + 1
    floor = lines * 0.008 + ((lines - 1) * 45 + 13) * 10 / arguments.baud
    native, web = statistics.median(native_times), statistics.median(page_times)
    ready, loaded, transferred = time_to_interactive(arguments.page, arguments.loads)
    pty_trip, web_trip = bare_round_trips(arguments.page, work)
    print(f"### Upload of {arguments.kib} KiB at {arguments.baud} baud through the bridge\n")
    print(f"{lines} record lines; the line's floor (8 ms pause, the line and its XON at 10 bits a byte) is "
          f"{floor:.2f} s. Median of {arguments.runs} runs each, alternating; every run left the image in the "
          "simulator byte for byte.\n")
    print("| client | upload (s) | runs (s) | over the floor | per line (ms) |")
    print("|---|---|---|---|---|")
    for name, value, runs in (("ventrik (native, pseudo-terminal)", native, native_times),
                              ("the page (WebAssembly, Web Serial stand-in)", web, page_times)):
        print(f"| {name} | {value:.2f} | {', '.join(f'{t:.2f}' for t in runs)} | {100 * (value / floor - 1):.1f} % "
              f"| {1000 * value / lines:.2f} |")
    print(f"\nPage / native: **{web / native:.3f}**.\n")
    print("The transports alone: a data line and its XON through the same bridge to a pseudo-terminal that "
          "answers at once, 300 times with the 8 ms pause between them; median (90th percentile):\n")
    print("| transport | round trip (ms) |\n|---|---|")
    print(f"| pseudo-terminal of the bridge (Python client) | {pty_trip[0]:.2f} ({pty_trip[1]:.2f}) |")
    print(f"| the stand-in port in Chromium, WebSocket to the bridge | {web_trip[0]:.2f} ({web_trip[1]:.2f}) |")
    print()
    print(f"### The page's start\n\nFresh headless Chromium, cache off, served from 127.0.0.1; median of "
          f"{arguments.loads} loads. Time to interactive (navigation start until the engine is up and the "
          f"controls are set): **{ready:.0f} ms**; load event at {loaded:.0f} ms. Bytes transferred "
          f"(uncompressed, as python's http.server sends them): {transferred}.\n")
    print("| file | bytes | gzip -9 |\n|---|---|---|")
    rows = sizes(arguments.page)
    for name, raw, packed in rows:
        print(f"| {name} | {raw} | {packed} |")
    print(f"| all | {sum(r[1] for r in rows)} | {sum(r[2] for r in rows)} |")


if __name__ == "__main__":
    sys.exit(main())
