"""The page in headless Chromium, worked as a user works it (clicks at the controls' places,
access keys, typed text, files chosen or dropped), against ventrik-sim through the
stand-in serial port and the bridge. Each case runs on its own page and simulator:

    python3 page_tests.py --case NAME --page DIR --sim PROGRAM --fixtures DIR --web-fixtures DIR
                          --examples DIR --work DIR

Cases: formats, silent, stop, bad_file, no_serial, choices."""

import argparse
import os
import pathlib
import random
import re
import shutil
import signal
import sys
import time
import traceback

import harness


class Check:
    def __init__(self, rig):
        self.rig = rig

    def equal(self, got, wanted, what):
        if got != wanted:
            raise AssertionError(f"{what}: {got!r}, expected {wanted!r}{self.rig.diagnosis()}")

    def true(self, condition, what):
        if not condition:
            raise AssertionError(f"{what}{self.rig.diagnosis()}")

    def in_log(self, line):
        self.true(line in self.rig.log_lines(), f"no log line {line!r}")

    def eventually(self, probe, what, timeout=10.0):
        """What the simulator writes comes a moment after the page has shown its end."""
        deadline = time.monotonic() + timeout
        while not probe():
            if time.monotonic() > deadline:
                raise AssertionError(f"{what}{self.rig.diagnosis()}")
            time.sleep(0.05)

    def sim_said(self, text):
        self.eventually(lambda: text in self.rig.sim.log(), f"the simulator did not say {text!r}")

    def memory(self, which, address, reference):
        """The simulator's memory holds `reference` from `address` on, and 0xFF before it."""
        wanted = b"\xff" * address + reference

        def holds():
            return self.rig.sim.memory(which)[:len(wanted)] == wanted

        try:
            self.eventually(holds, "", timeout=5.0)
        except AssertionError:
            memory = self.rig.sim.memory(which)
            first = next((i for i in range(len(wanted)) if i >= len(memory) or memory[i] != wanted[i]), None)
            raise AssertionError(f"the {which} ({len(memory)} bytes) differs from the reference at "
                                 f"0x{first:X}{self.rig.diagnosis()}") from None

    def nothing_more_sent(self, sent_before, what):
        """No byte follows `sent_before` bytes: a moment is given to any that would."""
        time.sleep(0.3)
        self.equal(bytes(self.rig.bridge.sent[sent_before:]), b"", what)


# ---------------------------------------------------------------- what a user does

def choose_port(rig):
    """Choose port... in the browser's chooser (the stand-in grants its one port)."""
    rig.page.click("#choose-port")
    rig.page.wait_for("document.getElementById('port').value === '1'", 10, "the chosen port in the list")


def pick(rig, access_key, typed, selector):
    """Focuses a list by its access key and picks an item by typing its first letters."""
    rig.page.access_key(access_key)
    rig.page.wait_for(f"document.activeElement === document.querySelector('{selector}')", 5,
                      f"{selector} focused by Alt+{access_key}")
    rig.page.type(typed)


def retype(rig, label_selector, text):
    """Clicks a field's label, replaces what the field holds and leaves it with Tab."""
    rig.page.click(label_selector)
    rig.page.press("a", modifiers=2)
    rig.page.type(text)
    rig.page.press("Tab")


def connect(rig, check, by_key=False):
    if by_key:
        rig.page.access_key("c")
    else:
        rig.page.click("#connect")
    check.equal(rig.wait_status("Connected!", "Timeout", "No Port", "Failed", "Port Error"), "Connected!",
                "the status after connecting")
    check.equal(rig.page.text("#connect"), "Disconnect Bootloader", "the connect button")


def facts_of(rig, memory, expected_start):
    return rig.page.wait_for(f"(() => {{ const t = document.getElementById('{memory}-facts').textContent;"
                             f" return t.includes({expected_start!r}) && t; }})()", 10,
                             f"the {memory} file's facts to say {expected_start!r}")


def program_into(rig, check, memory, reference, address=0):
    """Programs a memory and holds the simulator's to the reference image."""
    program(rig, check, memory)
    check.memory(memory, address, reference)


def program(rig, check, memory, wanted="Done!"):
    button = "#program-flash" if memory == "flash" else "#program-eeprom"
    rig.page.wait_for(f"!document.querySelector('{button}').disabled", 10, f"{button} usable")
    rig.page.click(button)
    check.equal(rig.wait_status(wanted, "Done!", "Upload Error", "File Error", "XOFF Error", "Mode Fail",
                                "XON Error", "Stopped", "Port Error", timeout=120), wanted, f"the status after {button}")


# ---------------------------------------------------------------- cases

def case_formats(rig, check, f):
    """Flash and EEPROM byte for byte from S-record, Intel HEX, ELF and binary files, chosen
    and dropped; the port opened as the engine asks; the reset pulse; the log saved; the
    start, and the connect button's disconnect."""
    page = rig.page
    choose_port(rig)
    check.equal(page.evaluate("document.getElementById('port').selectedOptions[0].text"), "COM1 (USB 0403:6001)",
                "the port's item")
    pick(rig, "b", "115200", "#baud")
    pick(rig, "v", "D", "#reset")
    connect(rig, check)
    opened = rig.bridge.events_of("open")[-1]
    check.equal({k: opened[k] for k in ("baudRate", "dataBits", "stopBits", "parity", "flowControl")},
                {"baudRate": 115200, "dataBits": 8, "stopBits": 1, "parity": "none", "flowControl": "none"},
                "what the port was opened with")
    check.equal([e.get("dataTerminalReady") for e in rig.bridge.events_of("signals")], [True, False],
                "the reset pulse on DTR")
    check.in_log("Resetting the target through DTR (50 ms).")

    page.choose_files("#flash-input", [f.fixtures / "blink.s28"])
    facts_of(rig, "flash", "blink.s28: S-record, 304 bytes, 0x0000\u20130x012F, 20 record lines")
    page.drop_files("#eeprom", [f.examples / "settings-eeprom.hex"])
    facts_of(rig, "eeprom", "settings-eeprom.hex: ")
    program_into(rig, check, "flash", f.reference("blink.bin"))
    check.in_log("Loading S-record file blink.s28...")
    check.equal(page.evaluate("document.getElementById('progress').getAttribute('aria-valuenow')"), "100",
                "the progress bar")
    check.true(page.text("#upload-time").startswith("done in "), "no upload time")
    check.equal(rig.led(), "#00ff00", "the LED after the upload")
    program_into(rig, check, "eeprom", f.reference("eeprom.bin"))
    check.in_log("Loading hex file settings-eeprom.hex...")
    page.screenshot(f.work / "screenshot-web.png")

    downloads = f.work / "downloads"
    downloads.mkdir(exist_ok=True)
    page.allow_downloads(downloads)
    page.click("#log-save")
    deadline = time.monotonic() + 10
    while not list(downloads.glob("ventrik-log-*.txt")) and time.monotonic() < deadline:
        time.sleep(0.05)
    saved = list(downloads.glob("ventrik-log-*.txt"))
    check.equal(len(saved), 1, "saved logs")
    lines = saved[0].read_text().splitlines()
    check.true(re.fullmatch(r"ventrik communication log, saved \d{4}-\d\d-\d\d \d\d:\d\d:\d\d, ventrik [0-9.]+, "
                            r"COM1 \(web-serial:1\) at 115200 baud", lines[0]), f"the saved log's heading {lines[0]!r}")
    check.true(any(re.fullmatch(r"\d\d:\d\d:\d\d\.\d{3}  Upload successful!", line) for line in lines),
               "the saved log has no timed line 'Upload successful!'")

    page.click("#start-application")
    check.equal(rig.wait_status("Status"), "Status", "the status after the start")
    check.sim_said("start command received")
    log = rig.log_lines()
    check.equal(log[-2:], ["Starting application...", "Disconnecting bootloader."], "the log's end")
    check.equal(page.text("#status-line"), "Application started; the bootloader is disconnected.", "status line")
    check.equal(rig.bridge.events_of("close") != [], True, "the port closed")

    # A new target. The ELF file is dropped on the page outside the fields: a flash file.
    rig.restart_sim()
    connect(rig, check, by_key=True)
    page.drop_files("#log", [f.fixtures / "avr.elf"])
    facts_of(rig, "flash", "avr.elf: ELF, ")
    page.choose_files("#eeprom-input", [f.fixtures / "eeprom.s19"])
    facts_of(rig, "eeprom", "eeprom.s19: S-record, ")
    program_into(rig, check, "flash", f.reference("avr.bin"))
    program_into(rig, check, "eeprom", f.reference("eeprom.bin"))
    page.click("#connect")  # "Disconnect Bootloader" starts the application first
    check.equal(rig.wait_status("Status"), "Status", "the status after disconnecting")
    check.sim_said("start command received")

    # A binary file is read only when asked for, from its offset; then Intel HEX over it.
    rig.restart_sim()
    connect(rig, check)
    page.choose_files("#flash-input", [f.fixtures / "blink.bin"])
    facts_of(rig, "flash", "Not ELF, S-record or Intel HEX: choose Binary beside it")
    check.true(page.evaluate("document.getElementById('flash-offset').disabled"), "the offset usable before Binary")
    page.click("label[for=flash-format]")
    page.type("B")
    retype(rig, "label[for=flash-offset]", "0x1000")
    facts_of(rig, "flash", "blink.bin: binary at 0x1000, 4400 bytes, 0x1000\u20130x112F")
    program_into(rig, check, "flash", f.reference("blink.bin"), 0x1000)
    check.in_log("Loading binary file blink.bin at 0x1000...")
    page.choose_files("#flash-input", [f.examples / "blink-flash.hex"])
    page.click("label[for=flash-format]")
    page.type("A")
    facts_of(rig, "flash", "blink-flash.hex: 304 bytes")
    program_into(rig, check, "flash", f.reference("blink.bin"))


def case_silent(rig, check, f):
    """A port that cannot be opened: the message box, whose closing ends the attempt with
    "No Port". A port where nothing answers: "Timeout" after the attempt's 15 s; a second
    attempt stopped with Esc: "Stopped"."""
    choose_port(rig)
    rig.sim.close()  # the device is gone: the browser cannot open the port
    rig.page.click("#connect")
    text = rig.page.wait_for("document.getElementById('message').open && "
                             "document.getElementById('message-text').textContent", 10, "the message box")
    check.equal(text, "Cannot open Port: COM1!\n\nProbably used by another application?", "the message")
    check.equal(rig.page.text("#message-title"), "ventrik GUI Message", "the message's title")
    check.equal(rig.status(), "Status", "the status while the message is shown")
    rig.page.press("Enter")
    check.equal(rig.wait_status("No Port", timeout=10), "No Port", "the status after the message")
    check.equal(rig.led(), "#ff0000", "the LED")
    rig.restart_sim(["--silent"])

    rig.page.click("#connect")
    rig.page.wait_for("document.getElementById('status-note').textContent.startsWith('Connecting... ')", 10,
                      "the countdown")
    check.equal(rig.page.text("#connect"), "Stop Connecting", "the connect button while connecting")
    check.equal(rig.wait_status("Timeout", "Connected!", "Stopped", timeout=40), "Timeout", "the status")
    check.in_log("No bootloader found.")
    check.equal(rig.led(), "#ff8c00", "the LED after the time-out")
    check.equal(rig.page.text("#status-note"), "No bootloader found.", "the note beside the LED")
    check.equal(rig.page.text("#connect"), "Connect to Bootloader", "the connect button")
    check.true(not rig.disabled("#port") and not rig.disabled("#baud"), "the connection settings usable again")

    rig.page.click("#connect")
    rig.page.wait_for("document.getElementById('status-note').textContent.startsWith('Connecting... ')", 10,
                      "the countdown")
    rig.page.press("Escape")
    check.equal(rig.wait_status("Stopped", "Timeout", timeout=10), "Stopped", "the status after Esc")
    check.equal(rig.page.text("#status-note"), "Connect attempt stopped by the user.", "the note")
    check.equal(rig.led(), "#ff8c00", "the LED after the stop")


def case_stop(rig, check, f):
    """Stop during an upload: "Stopped", fewer record lines than the image has, nothing sent
    after them (no start command), the session closed."""
    choose_port(rig)
    pick(rig, "b", "115200", "#baud")
    connect(rig, check)
    rig.page.choose_files("#flash-input", [f.web_fixtures / "pattern-32k.hex"])
    facts_of(rig, "flash", "pattern-32k.hex: 32768 bytes")
    rig.page.click("#program-flash")
    rig.page.wait_for("Number(document.getElementById('progress').getAttribute('aria-valuenow')) >= 2", 60,
                      "the upload to get going")
    rig.page.click("#stop")
    check.equal(rig.wait_status("Stopped", "Done!", timeout=20), "Stopped", "the status after Stop")
    stopped = [line for line in rig.log_lines() if line.startswith("Upload stopped after ")]
    check.equal(len(stopped), 1, "lines telling the stop")
    acknowledged, total = map(int, re.match(r"Upload stopped after (\d+) of (\d+) record lines", stopped[0]).groups())
    check.equal(total, 2049, "the image's record lines")
    sent = len(rig.bridge.sent)
    check.nothing_more_sent(sent, "bytes sent after the stop")
    received = rig.sim.log().count("record line ")
    check.true(0 < received < total, f"the simulator got {received} of {total} record lines")
    check.true(acknowledged <= received <= acknowledged + 1, f"{received} lines arrived, {acknowledged} answered")
    check.true("end of file" not in rig.sim.log(), "the end-of-file line went out")
    check.true("start command received" not in rig.sim.log(), "the start command went out")
    check.equal(rig.page.text("#connect"), "Connect to Bootloader", "the connect button after the stop")
    check.true(rig.disabled("#program-flash") and rig.disabled("#start-application"), "session buttons usable")
    check.true(rig.bridge.events_of("close"), "the port was not closed")
    check.true(rig.page.text("#upload-time").startswith("stopped after "), "the upload time")


def case_bad_file(rig, check, f):
    """Files that cannot be used: the facts say so, the run ends with "File Error" and not a
    byte goes to the bootloader; the session stays open."""
    choose_port(rig)
    connect(rig, check)
    lines = (f.examples / "blink-flash.hex").read_text().splitlines(keepends=True)
    lines[2] = lines[2][:9] + ("0" if lines[2][9] != "0" else "1") + lines[2][10:]
    bad = f.work / "bad.hex"
    bad.write_text("".join(lines))
    noise = f.work / "noise.bin"
    noise.write_bytes(bytes(random.Random(7).randrange(256) for _ in range(512)))
    cases = [("flash", bad, "bad.hex: Checksum error at line 3: this file will not be sent.",
              "Checksum error in file bad.hex at line 3; nothing was sent."),
             ("eeprom", noise, "noise.bin: Not ELF, S-record or Intel HEX",
              "File noise.bin is not ELF, S-record or Intel HEX; choose the binary format to send it as raw bytes; "
              "nothing was sent.")]
    for memory, path, facts, logged in cases:
        rig.page.choose_files(f"#{memory}-input", [path])
        facts_of(rig, memory, facts)
        check.true(rig.page.evaluate(f"document.getElementById('{memory}-facts').classList.contains('failure')"),
                   "the facts are not shown as a failure")
        sent = len(rig.bridge.sent)
        program(rig, check, memory, "File Error")
        check.equal(rig.led(), "#ff0000", "the LED")
        check.in_log(logged)
        check.nothing_more_sent(sent, "bytes sent for a file that cannot be used")
        check.true(not rig.disabled("#start-application"), "the session closed")


def case_no_serial(rig, check, f):
    """A browser without Web Serial is told so, and nothing that needs a port can be used;
    the files can still be looked at. Every control has a name a screen reader says."""
    text = rig.page.wait_for("!document.getElementById('no-serial').hidden && "
                             "document.getElementById('no-serial').textContent", 5, "the message")
    check.equal(text, "This browser has no Web Serial, so it cannot reach a serial port: open the page in Chrome, "
                      "Edge or Opera on a desktop computer.", "the message")
    for control in ("#connect", "#choose-port", "#port", "#program-flash", "#start-application"):
        check.true(rig.disabled(control), f"{control} usable")
    rig.page.drop_files("#flash", [f.fixtures / "blink.s19"])
    facts_of(rig, "flash", "blink.s19: S-record, 304 bytes")
    unnamed = rig.page.evaluate("""Array.from(document.querySelectorAll('input, select, button'))
        .filter(e => !(e.labels && e.labels.length) && !e.textContent.trim() && !e.getAttribute('aria-label'))
        .map(e => e.id || e.outerHTML)""")
    check.equal(unnamed, [], "controls without a label")


def case_choices(rig, check, f):
    """The choices are kept in local storage; a connect uses them: a non-standard rate,
    RS485 pacing, the RTS reset, the pre-string and its wait."""
    page = rig.page
    choose_port(rig)
    page.access_key("n")
    pick(rig, "b", "250000", "#baud")
    page.access_key("4")
    pick(rig, "v", "R", "#reset")
    page.access_key("s")
    page.wait_for("!document.getElementById('pre-string').disabled", 5, "the pre-string field usable")
    page.access_key("r")
    page.type("AT\\r")
    page.press("Tab")
    page.access_key("h")
    page.wait_for("document.getElementById('pre-string').value === '41540d'", 5, "the hex view of the pre-string")
    retype(rig, "label[for=wait]", "300")
    page.click("label[for=eeprom-format]")
    page.type("E")
    shown = ("[document.getElementById('baud').value, document.getElementById('non-standard').checked, "
             "document.getElementById('rs485').checked, document.getElementById('reset').value, "
             "document.getElementById('send-pre-string').checked, document.getElementById('pre-string').value, "
             "document.getElementById('wait').value, document.getElementById('eeprom-format').value]")
    wanted = ["250000", True, True, "2", True, "41540d", "300", "3"]
    check.equal(page.evaluate(shown), wanted, "the choices made")
    rig.open()
    check.equal(page.evaluate(shown), wanted, "the choices after a reload")
    check.equal(page.evaluate("document.getElementById('port').value"), "1", "the granted port after a reload")

    connect(rig, check)
    check.equal(rig.bridge.events_of("open")[-1]["baudRate"], 250000, "the rate the port was opened at")
    check.equal([e.get("requestToSend") for e in rig.bridge.events_of("signals")], [True, False], "the RTS pulse")
    sent = bytes(rig.bridge.sent)
    check.true(sent.startswith(b"AT\rUUUUUUUUUU "), f"the line began with {sent[:16]!r}")
    check.in_log("Prestring bytes: 41 54 0D")
    check.in_log("Waiting 300 milliseconds.")


CASES = {name[5:]: function for name, function in globals().items() if name.startswith("case_")}
SIM_OPTIONS = {"silent": ["--silent"], "stop": ["--line-delay", "20"]}


class Files:
    def __init__(self, arguments):
        self.fixtures = pathlib.Path(arguments.fixtures)
        self.web_fixtures = pathlib.Path(arguments.web_fixtures)
        self.examples = pathlib.Path(arguments.examples)
        self.work = pathlib.Path(arguments.work)

    def reference(self, name):
        return (self.fixtures / name).read_bytes()


def main():
    # A termination request (CTest's time-out) ends the case through its clean-up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    for option in ("page", "sim", "fixtures", "web-fixtures", "examples", "work"):
        parser.add_argument("--" + option, required=True)
    arguments = parser.parse_args()
    files = Files(arguments)
    shutil.rmtree(files.work, ignore_errors=True)  # what an earlier run left
    files.work.mkdir(parents=True)
    rig = harness.PageRig(arguments.page, arguments.sim, files.work, SIM_OPTIONS.get(arguments.case, []),
                          with_serial=arguments.case != "no_serial")
    try:
        CASES[arguments.case](rig, Check(rig), files)
    except Exception:
        traceback.print_exc()
        return 1
    finally:
        rig.close()
    return 0


if __name__ == "__main__":
    os.environ.setdefault("PYTHONDONTWRITEBYTECODE", "1")
    sys.exit(main())
