// The page: the window's controls over the engine (ventrik-engine.js, the dialogue as
// WebAssembly) and the browser's serial ports. The engine does the dialogue and says
// what happens through events, with the window's words; this script shows them, keeps
// the choices in local storage, and runs one task at a time.
'use strict';

(() => {
const $ = id => document.getElementById(id);

const kStorageKey = 'ventrik.page';
const kMemories = {1: {name: 'flash', folder: '/flash'}, 2: {name: 'eeprom', folder: '/eeprom'}};
const kColors = {off: '#3a3a3a', orange: 0xFF8C00};
const kNoteRed = 'failure';

// ---------------------------------------------------------------- the choices

const defaults = {
    port: 1, baud: 19200, nonStandard: false, rs485: false, reset: 0, sendPreString: false, preString: '',
    preView: 'ascii', wait: 1000, flashFormat: 0, flashOffset: '0x0', eepromFormat: 0, eepromOffset: '0x0',
};

function loadChoices() {
    let kept = {};
    try {
        kept = JSON.parse(localStorage.getItem(kStorageKey) || '{}') || {};
    } catch (e) {
        kept = {};
    }
    const choices = Object.assign({}, defaults);
    for (const key of Object.keys(defaults))
        if (typeof kept[key] === typeof defaults[key]) choices[key] = kept[key];
    return choices;
}

const choices = loadChoices();

function keepChoices() {
    try {
        localStorage.setItem(kStorageKey, JSON.stringify(choices));
    } catch (e) {
        // Storage refused (private mode, full): the page works on without it.
    }
}

// ---------------------------------------------------------------- the pre-string

// Bytes are kept as a string of character codes 0..255. The ASCII view writes the bytes
// that show nothing as escapes that type back the same way, the hex view as digit pairs.
function asciiView(bytes) {
    let text = '';
    for (const c of bytes) {
        const code = c.charCodeAt(0);
        if (c === '\\') text += '\\\\';
        else if (c === '\r') text += '\\r';
        else if (c === '\n') text += '\\n';
        else if (c === '\t') text += '\\t';
        else if (code < 0x20 || code === 0x7F) text += '\\x' + code.toString(16).padStart(2, '0');
        else text += c;
    }
    return text;
}

function hexView(bytes) {
    return Array.from(bytes, c => c.charCodeAt(0).toString(16).padStart(2, '0')).join('');
}

// The bytes a typed text stands for, or an error sentence.
function bytesOfAscii(text) {
    let bytes = '';
    for (let i = 0; i < text.length; ++i) {
        const c = text[i];
        if (c.charCodeAt(0) > 0xFF) return {error: 'The character ' + c + ' is not one byte: type it as \\x and two hex digits.'};
        if (c !== '\\' || i + 1 === text.length) {
            bytes += c;
            continue;
        }
        const next = text[i + 1];
        const simple = {'\\': '\\', r: '\r', n: '\n', t: '\t'}[next];
        if (simple !== undefined) {
            bytes += simple;
            ++i;
        } else if (next === 'x' && /^[0-9a-fA-F]{2}$/.test(text.substr(i + 2, 2))) {
            bytes += String.fromCharCode(parseInt(text.substr(i + 2, 2), 16));
            i += 3;
        } else {
            bytes += c;
        }
    }
    return {bytes};
}

function bytesOfHex(text) {
    const digits = text.replace(/\s+/g, '');
    if (!/^([0-9a-fA-F]{2})*$/.test(digits)) return {error: 'Type pairs of hex digits, such as 0d0a.'};
    let bytes = '';
    for (let i = 0; i < digits.length; i += 2) bytes += String.fromCharCode(parseInt(digits.substr(i, 2), 16));
    return {bytes};
}

// ---------------------------------------------------------------- the log

const log = {
    lines: [],          // {time, text}
    open: false,        // the last line waits for the rest of its text
};

function timeOfDay(date) {
    const two = n => String(n).padStart(2, '0');
    return two(date.getHours()) + ':' + two(date.getMinutes()) + ':' + two(date.getSeconds()) + '.' +
           String(date.getMilliseconds()).padStart(3, '0');
}

function showLogLine(entry) {
    const box = $('log');
    const empty = box.querySelector('.empty');
    if (empty) empty.remove();
    const atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
    if (!entry.element) {
        entry.element = document.createElement('div');
        entry.element.className = 'entry';
        const time = document.createElement('time');
        time.textContent = entry.time;
        entry.element.append(time, document.createElement('span'));
        box.append(entry.element);
    }
    entry.element.lastChild.textContent = entry.text;
    if (atEnd) box.scrollTop = box.scrollHeight;
}

function newLogLine(text) {
    const entry = {time: timeOfDay(new Date()), text};
    log.lines.push(entry);
    showLogLine(entry);
}

// A text that carries its own line ends ("+\r\nUpload successful!\r\n").
function appendLogText(text) {
    const parts = text.split(/\r\n|\n|\r/);
    parts.forEach((part, i) => {
        const last = i === parts.length - 1;
        if (last && part === '') return;
        if (log.open) {
            const entry = log.lines[log.lines.length - 1];
            entry.text += part;
            showLogLine(entry);
        } else {
            newLogLine(part);
        }
        log.open = last;
    });
    if (parts[parts.length - 1] === '') log.open = false;
}

function appendLogLine(text) {
    log.open = false;
    newLogLine(text);
}

function clearLog() {
    log.lines = [];
    log.open = false;
    $('log').replaceChildren();
}

function stamp(date, withSeconds) {
    const two = n => String(n).padStart(2, '0');
    const day = date.getFullYear() + two(date.getMonth() + 1) + two(date.getDate());
    return withSeconds ? day + '-' + two(date.getHours()) + two(date.getMinutes()) + two(date.getSeconds()) : day;
}

function saveLog() {
    const now = new Date();
    const two = n => String(n).padStart(2, '0');
    const when = now.getFullYear() + '-' + two(now.getMonth() + 1) + '-' + two(now.getDate()) + ' ' +
                 two(now.getHours()) + ':' + two(now.getMinutes()) + ':' + two(now.getSeconds());
    const port = portFacts(choices.port);
    const heading = 'ventrik communication log, saved ' + when + ', ventrik ' + VentrikVersion + ', COM' +
                    choices.port + (port ? ' (' + port.device + ')' : '') + ' at ' + choices.baud + ' baud\n';
    const text = heading + log.lines.map(entry => entry.time + '  ' + entry.text + '\n').join('');
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([text], {type: 'text/plain;charset=utf-8'}));
    link.download = 'ventrik-log-' + stamp(now, true) + '.txt';
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

// ---------------------------------------------------------------- the status area

const status = {
    ledOn: false,
    ledColor: 0x00FF00,
    attempt: null,     // {start, timeout} while the autobaud stream runs
    upload: null,      // {start} while an upload runs
    stopping: false,
    cause: '',
    causeFailed: false,
};

function cssColor(rgb) { return '#' + rgb.toString(16).padStart(6, '0'); }

function showLed() {
    const led = $('led');
    led.style.background = status.ledOn ? cssColor(status.ledColor) : kColors.off;
    led.classList.toggle('on', status.ledOn);
    led.dataset.color = status.ledOn ? cssColor(status.ledColor) : 'off';
}

// The bar takes every percentage the upload reports, and is drawn at most ten times a
// second: drawing it for every record line would cost the upload time.
const kProgressDrawSeconds = 0.1;
let progressShown = null;
let progressDrawing = null;

function drawProgress() {
    progressDrawing = null;
    $('progress-fill').style.width = progressShown + '%';
    $('progress').setAttribute('aria-valuenow', String(Math.round(progressShown * 100) / 100));
    $('progress-text').textContent = Math.floor(progressShown) + ' %';
}

function setProgress(percentage) {
    if (!(percentage >= 0 && percentage <= 100)) return;  // NaN or out of range: the bar keeps its value
    progressShown = percentage;
    // The first value after an idle bar, and the last ones of an upload, show at once.
    if (percentage === 0 || percentage === 100) {
        if (progressDrawing) clearTimeout(progressDrawing);
        drawProgress();
    } else if (!progressDrawing) {
        progressDrawing = setTimeout(drawProgress, kProgressDrawSeconds * 1000);
    }
}

function minutesAndSeconds(seconds) {
    const whole = Math.round(Math.max(0, seconds));
    return Math.floor(whole / 60) + ':' + String(whole % 60).padStart(2, '0');
}

function durationText(seconds) {
    return seconds >= 1 ? minutesAndSeconds(seconds) : Math.max(0, seconds).toFixed(1) + ' s';
}

function showStatusNote() {
    const note = $('status-note');
    let text = status.cause;
    if (status.stopping) {
        text = 'Stopping...';
    } else if (status.attempt) {
        const left = status.attempt.timeout - (performance.now() - status.attempt.start) / 1000;
        text = 'Connecting... ' + Math.ceil(Math.max(0, left)) + ' s left \u2014 reset the target now';
    }
    note.textContent = text;
    note.classList.toggle(kNoteRed, !status.stopping && !status.attempt && status.causeFailed);
}

function showUploadTime() {
    if (!status.upload) return;
    const elapsed = (performance.now() - status.upload.start) / 1000;
    const percentage = progressShown === null ? 0 : progressShown;
    let text = minutesAndSeconds(elapsed) + ' elapsed';
    if (percentage >= 1 && percentage < 100)
        text += ', about ' + minutesAndSeconds(elapsed * (100 - percentage) / percentage) + ' left';
    $('upload-time').textContent = text;
}

function finishUploadTime(outcome) {
    if (!status.upload) return;
    const took = durationText((performance.now() - status.upload.start) / 1000);
    status.upload = null;
    const how = outcome === 'Done' ? 'done in ' : outcome === 'Stopped' ? 'stopped after ' : 'failed after ';
    $('upload-time').textContent = how + took;
}

function statusLine(text) {
    $('status-line').textContent = text;
}

// What the window does when a task has ended: the cause beside the LED (red after a
// failure), an attempt that found nothing and a stop lit orange while the LED still
// shows their word, a new session's upload time cleared.
function taskEnded(outcome, cause) {
    status.attempt = null;
    status.stopping = false;
    finishUploadTime(outcome);
    status.cause = cause;
    status.causeFailed = !['Connected', 'Disconnected', 'Started', 'Done', 'Stopped'].includes(outcome);
    const word = $('status-word').textContent;
    if ((outcome === 'NoBootloader' && word === 'Timeout') || (outcome === 'Stopped' && word === 'Stopped')) {
        status.ledColor = kColors.orange;
        status.ledOn = true;
        showLed();
    }
    if (outcome === 'Disconnected' || outcome === 'Started') $('upload-time').textContent = '';
    if (outcome === 'Started') statusLine('Application started; the bootloader is disconnected.');
    showStatusNote();
}

setInterval(() => {
    if (status.attempt) showStatusNote();
    showUploadTime();
}, 250);

// ---------------------------------------------------------------- the engine

const page = {
    engine: null,
    ports: [],           // the browser's SerialPort objects; COMn is ports[n - 1]
    task: null,          // 'connect', 'program' or 'start' while one runs
    session: false,      // a bootloader session is open
    files: {1: null, 2: null},  // {name} of the file each memory has
    portList: [],        // {number, device, description} of each port
    serial: 'serial' in navigator && window.isSecureContext,
    queue: Promise.resolve(),   // calls into the engine, one at a time
};

function onEngineEvent(kind, text, detail, value) {
    switch (kind) {
        case 'line': appendLogLine(text); break;
        case 'text': appendLogText(text); break;
        case 'ledSwitch': status.ledOn = value !== 0; showLed(); break;
        case 'ledColor': status.ledColor = value; showLed(); break;
        case 'ledLabel': $('status-word').textContent = text; break;
        case 'connectLabel': $('connect').textContent = text; break;
        case 'progress': setProgress(value); break;
        case 'attemptStarted':
            if (!status.stopping) status.attempt = {start: performance.now(), timeout: value};
            showStatusNote();
            break;
        case 'uploadStarted':
            status.upload = {start: performance.now()};
            showUploadTime();
            break;
        case 'taskEnded': taskEnded(detail, text); break;
        case 'standardOutput': console.log(text.trimEnd()); break;
        // The page's controls follow the task and the session (showControls), which is
        // what the control rules the dialogue asks for come to.
        default: break;
    }
}

function showMessageBox(title, text) {
    return new Promise(resolve => {
        const dialog = $('message');
        $('message-title').textContent = title;
        $('message-text').textContent = text;
        dialog.addEventListener('close', () => resolve(), {once: true});
        dialog.showModal();
        $('message-ok').focus();
    });
}

// Runs `work` once every call before it has ended: the engine has one call at a time.
function whenEngineFree(work) {
    const run = page.queue.then(work);
    page.queue = run.catch(() => {});
    return run;
}

function call(name, returns, types, args) {
    return page.engine.ccall(name, returns, types, args);
}

function writeFlag(address, value) {
    page.engine.HEAP32[address >> 2] = value;
}

// The choices go to the engine right before each task, as the task will use them.
function configureEngine() {
    call('ventrikConfigureLine', null, ['number', 'number', 'number', 'number', 'number', 'number', 'number'],
         [choices.port, choices.baud, choices.rs485 ? 1 : 0, choices.reset, 50, choices.sendPreString ? 1 : 0,
          choices.wait]);
    const pre = Uint8Array.from(choices.preString, c => c.charCodeAt(0));
    call('ventrikConfigurePreString', null, ['array', 'number'], [pre, pre.length]);
    for (const target of [1, 2]) {
        const memory = kMemories[target];
        const file = page.files[target];
        call('ventrikConfigureFile', null, ['number', 'string', 'string', 'number', 'string'],
             [target, memory.folder, file ? file.name : '', choices[memory.name + 'Format'],
              choices[memory.name + 'Offset']]);
    }
}

function runTask(kind, name, args) {
    if (page.task || !page.engine) return Promise.resolve();
    page.task = kind;
    status.cause = '';
    status.causeFailed = false;
    statusLine('');
    if (!status.upload) $('upload-time').textContent = '';
    showStatusNote();
    showControls();
    return whenEngineFree(async () => {
        try {
            configureEngine();
            await page.engine.ccall(name, 'number', args.map(() => 'number'), args, {async: true});
        } finally {
            page.task = null;
            page.session = call('ventrikSessionOpen', 'number', [], []) !== 0;
            showControls();
        }
    });
}

function stop() {
    if (!page.task) return;
    status.stopping = true;
    status.attempt = null;
    showStatusNote();
    if (page.task === 'connect') writeFlag(page.attemptStopAt, 1);
    else writeFlag(page.stopAt, 1);
}

// ---------------------------------------------------------------- controls

// The port list as the engine numbers and describes the ports, taken while no task runs.
function portFacts(number) { return page.portList.find(port => port.number === number) || null; }

function showPorts() {
    const list = $('port');
    list.replaceChildren();
    const ports = page.engine ? JSON.parse(call('ventrikPorts', 'string', [], [])) : [];
    page.portList = ports;
    for (const port of ports) list.add(new Option('COM' + port.number + ' (' + port.description + ')', port.number));
    if (ports.length === 0) list.add(new Option('no port yet: Choose port...', 0));
    list.value = String(ports.some(port => port.number === choices.port) ? choices.port : ports.length ? 1 : 0);
    if (ports.length) choices.port = Number(list.value);
}

function portChosen() { return page.ports.length > 0 && choices.port >= 1 && choices.port <= page.ports.length; }

function showBaudrates() {
    const list = $('baud');
    list.replaceChildren();
    let offered = false;
    for (const [rate, standard] of BaudrateTable) {
        if (rate === 0) break;
        if (standard !== 1 && !choices.nonStandard) continue;
        list.add(new Option(String(rate), rate));
        offered = offered || rate === choices.baud;
    }
    // A rate in use that is not offered shows as what it is, never as another rate.
    if (!offered) list.add(new Option(choices.baud + '  (non-standard)', choices.baud), 0);
    list.value = String(choices.baud);
}

function showPreString() {
    const field = $('pre-string');
    field.value = choices.preView === 'hex' ? hexView(choices.preString) : asciiView(choices.preString);
    $('pre-ascii').checked = choices.preView !== 'hex';
    $('pre-hex').checked = choices.preView === 'hex';
    $('pre-string-note').textContent = '';
}

function takePreString() {
    const field = $('pre-string');
    const taken = choices.preView === 'hex' ? bytesOfHex(field.value) : bytesOfAscii(field.value);
    if (taken.error) {
        $('pre-string-note').textContent = taken.error;
        $('pre-string-note').classList.add(kNoteRed);
        return;
    }
    choices.preString = taken.bytes;
    $('pre-string-note').textContent = '';
    $('pre-string-note').classList.remove(kNoteRed);
    keepChoices();
}

// A format list's value whose format takes the offset beside it (binary).
const placedByOffset = value => Boolean(FirmwareFormatChoices[value] && FirmwareFormatChoices[value][1]);

const connectionControls = ['port', 'choose-port', 'baud', 'non-standard', 'reset', 'send-pre-string'];
const preStringControls = ['pre-string', 'pre-ascii', 'pre-hex', 'wait'];

// Which controls can be used, by the state of the page: idle, a task running, a session
// open; the window's rules for its configuration page come to the same.
function showControls() {
    const usable = {};
    const idle = !page.task && !page.session && page.serial && page.engine !== null;
    for (const id of connectionControls) usable[id] = idle;
    for (const id of preStringControls) usable[id] = idle && choices.sendPreString;
    usable.rs485 = page.serial;
    const filesFree = page.task !== 'program' && page.engine !== null;
    for (const target of [1, 2]) {
        const name = kMemories[target].name;
        usable[name + '-input'] = filesFree;
        usable[name + '-format'] = filesFree;
        usable[name + '-offset'] = filesFree && placedByOffset(choices[name + 'Format']);
    }
    const free = !page.task && page.session;
    usable.connect = page.serial && page.engine !== null && (page.task !== null || page.session || portChosen());
    usable['program-flash'] = free && page.files[1] !== null;
    usable['program-eeprom'] = free && page.files[2] !== null;
    usable['start-application'] = free;
    usable.stop = page.task !== null;
    for (const [id, on] of Object.entries(usable)) $(id).disabled = !on;
    document.querySelectorAll('.file').forEach(element => element.classList.toggle('locked', !filesFree));
}

// ---------------------------------------------------------------- files

function factsText(facts, target) {
    const name = kMemories[target].name;
    const offset = choices[name + 'Offset'];
    const hex = n => '0x' + n.toString(16).toUpperCase().padStart(4, '0');
    switch (facts.result) {
        case 'offsetRefused': return 'The offset ' + offset + ' is no address: type it in decimal, or in hex led by 0x.';
        case 'cannotOpen': return 'Cannot open this file: ' + (facts.reason || 'unknown cause') + '.';
        case 'unknownFormat': return 'Not ELF, S-record or Intel HEX: choose Binary beside it to send its raw bytes.';
        case 'loaded': break;
        default:
            if (facts.result === 'checksumMismatch' && facts.failingLine)
                return 'Checksum error at line ' + facts.failingLine + ': this file will not be sent.';
            if (facts.failingSegment)
                return 'Segment ' + facts.failingSegment + ': ' + facts.reason + ': this file will not be sent.';
            if (facts.failingLine)
                return 'Line ' + facts.failingLine + ': ' + facts.reason + ': this file will not be sent.';
            return facts.reason + ': this file will not be sent.';
    }
    if (facts.dataRecords === 0) return 'No data records: only the end-of-file line would be sent.';
    const prefix = facts.format === 'Intel HEX' ? '' :
                   facts.format === 'binary' ? 'binary at 0x' + facts.binaryOffset.toString(16).toUpperCase() + ', ' :
                   facts.format + ', ';
    return prefix + facts.highestAddress + ' bytes, ' + hex(facts.lowestAddress) + '\u2013' +
           hex(facts.highestAddress - 1) + ', ' + facts.recordLines + ' record lines';
}

function showFacts(target) {
    const name = kMemories[target].name;
    const element = $(name + '-facts');
    const file = page.files[target];
    if (!file) return;
    whenEngineFree(() => {
        const facts = JSON.parse(call('ventrikFileFacts', 'string', ['string', 'number', 'string', 'string'],
                                      [kMemories[target].folder + '/' + file.name, choices[name + 'Format'],
                                       choices[name + 'Offset'], '']));
        element.textContent = file.name + ': ' + factsText(facts, target);
        element.classList.toggle(kNoteRed, facts.result !== 'loaded');
    });
}

// The file goes into the engine's file system, alone in its memory's folder.
async function takeFile(target, file) {
    const memory = kMemories[target];
    const bytes = new Uint8Array(await file.arrayBuffer());
    const fs = page.engine.FS;
    for (const old of fs.readdir(memory.folder)) if (old !== '.' && old !== '..') fs.unlink(memory.folder + '/' + old);
    const name = file.name.replace(/\//g, '_') || 'firmware';
    fs.writeFile(memory.folder + '/' + name, bytes);
    // A dropped file shows in its field as a chosen one does.
    const input = $(memory.name + '-input');
    if (input.files[0] !== file) {
        const chosen = new DataTransfer();
        chosen.items.add(file);
        input.files = chosen.files;
    }
    page.files[target] = {name};
    showControls();
    showFacts(target);
}

function dropTarget(event, file) {
    const row = event.target instanceof Element ? event.target.closest('.file') : null;
    if (row) return Number(row.dataset.target);
    return /\.eep$/i.test(file.name) ? 2 : 1;
}

function setUpDropping() {
    const filesFree = () => page.task !== 'program' && page.engine !== null;
    document.addEventListener('dragover', event => {
        if (!event.dataTransfer || !Array.from(event.dataTransfer.types).includes('Files')) return;
        event.preventDefault();
        event.dataTransfer.dropEffect = filesFree() ? 'copy' : 'none';
    });
    document.addEventListener('drop', event => {
        if (!event.dataTransfer || event.dataTransfer.files.length === 0) return;
        event.preventDefault();
        if (!filesFree()) {
            statusLine('A file cannot be taken while a memory is programmed.');
            return;
        }
        for (const file of event.dataTransfer.files) takeFile(dropTarget(event, file), file);
    });
}

// ---------------------------------------------------------------- serial ports

async function choosePort() {
    try {
        const port = await navigator.serial.requestPort();
        if (!page.ports.includes(port)) page.ports.push(port);
        choices.port = page.ports.indexOf(port) + 1;
        keepChoices();
    } catch (e) {
        // The user closed the chooser without a port: nothing changes.
        if (e && e.name !== 'NotFoundError') statusLine('The browser gave no port: ' + e.message);
    }
    showPorts();
    showControls();
}

async function findGrantedPorts() {
    if (!page.serial) return;
    for (const port of await navigator.serial.getPorts()) if (!page.ports.includes(port)) page.ports.push(port);
    navigator.serial.addEventListener('connect', event => {
        if (!page.ports.includes(event.target)) page.ports.push(event.target);
        if (!page.task && !page.session) showPorts();
        showControls();
    });
}

// ---------------------------------------------------------------- wiring

function on(id, event, handler) { $(id).addEventListener(event, handler); }

function wireControls() {
    on('choose-port', 'click', choosePort);
    on('port', 'change', () => { choices.port = Number($('port').value); keepChoices(); showControls(); });
    on('baud', 'change', () => { choices.baud = Number($('baud').value); keepChoices(); });
    on('non-standard', 'change', () => { choices.nonStandard = $('non-standard').checked; keepChoices(); showBaudrates(); });
    on('rs485', 'change', () => { choices.rs485 = $('rs485').checked; keepChoices(); });
    on('reset', 'change', () => { choices.reset = Number($('reset').value); keepChoices(); });
    on('send-pre-string', 'change', () => {
        choices.sendPreString = $('send-pre-string').checked;
        keepChoices();
        showControls();
    });
    on('pre-string', 'change', takePreString);
    for (const view of ['pre-ascii', 'pre-hex'])
        on(view, 'change', () => {
            choices.preView = $('pre-hex').checked ? 'hex' : 'ascii';
            keepChoices();
            showPreString();
        });
    on('wait', 'change', () => {
        const value = Math.round(Number($('wait').value));
        choices.wait = Number.isFinite(value) && value >= 0 ? value : 0;
        $('wait').value = choices.wait;
        keepChoices();
    });
    for (const target of [1, 2]) {
        const name = kMemories[target].name;
        on(name + '-input', 'change', () => {
            const file = $(name + '-input').files[0];
            if (file) takeFile(target, file);
        });
        on(name + '-format', 'change', () => {
            choices[name + 'Format'] = Number($(name + '-format').value);
            keepChoices();
            showControls();
            showFacts(target);
        });
        on(name + '-offset', 'change', () => {
            choices[name + 'Offset'] = $(name + '-offset').value.trim();
            keepChoices();
            showFacts(target);
        });
    }
    on('connect', 'click', () => {
        if (page.task) stop();
        else if (page.session) runTask('start', 'ventrikStartApplication', []);
        else runTask('connect', 'ventrikConnect', []);
    });
    on('program-flash', 'click', () => runTask('program', 'ventrikProgram', [1]));
    on('program-eeprom', 'click', () => runTask('program', 'ventrikProgram', [2]));
    on('start-application', 'click', () => runTask('start', 'ventrikStartApplication', []));
    on('stop', 'click', stop);
    document.addEventListener('keydown', event => {
        if (event.key === 'Escape' && page.task && !$('message').open) stop();
    });
    on('log-clear', 'click', clearLog);
    on('log-save', 'click', saveLog);
    setUpDropping();
}

function showChoices() {
    $('non-standard').checked = choices.nonStandard;
    showBaudrates();
    $('rs485').checked = choices.rs485;
    $('reset').value = String(choices.reset);
    $('send-pre-string').checked = choices.sendPreString;
    showPreString();
    $('wait').value = choices.wait;
    for (const target of [1, 2]) {
        const name = kMemories[target].name;
        const list = $(name + '-format');
        FirmwareFormatChoices.forEach(([label], value) => list.add(new Option(label, value)));
        list.value = String(choices[name + 'Format']);
        $(name + '-offset').value = choices[name + 'Offset'];
    }
}

function tellWhatIsMissing() {
    if (page.serial) return;
    const message = window.isSecureContext
        ? 'This browser has no Web Serial, so it cannot reach a serial port: open the page in Chrome, Edge or Opera on a desktop computer.'
        : 'This page reaches serial ports only when it is served over HTTPS or from this computer (localhost).';
    $('no-serial').textContent = message;
    $('no-serial').hidden = false;
}

async function start() {
    showChoices();
    wireControls();
    tellWhatIsMissing();
    showLed();
    showControls();
    try {
        const engine = await createVentrikEngine({print: text => console.log(text), printErr: text => console.warn(text)});
        engine.serialPorts = page.ports;
        engine.onEngineEvent = onEngineEvent;
        engine.onMessageBox = showMessageBox;
        engine.ccall('ventrikSetUp', 'number', [], []);
        page.attemptStopAt = engine.ccall('ventrikAttemptStopAddress', 'number', [], []);
        page.stopAt = engine.ccall('ventrikStopRequestAddress', 'number', [], []);
        for (const memory of Object.values(kMemories)) engine.FS.mkdir(memory.folder);
        page.engine = engine;
        await findGrantedPorts();
    } catch (e) {
        $('no-serial').textContent = 'The programming engine could not be loaded: ' + (e && e.message ? e.message : e);
        $('no-serial').hidden = false;
    }
    showPorts();
    showControls();
    document.documentElement.dataset.ready = String(performance.now());
}

start();
})();
