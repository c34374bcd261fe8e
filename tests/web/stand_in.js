// A stand-in for navigator.serial, put into the page before its own scripts: a headless
// browser offers no serial device the page could be granted. Its one port carries the
// line's bytes and signals over a WebSocket to the tests' bridge, which hands them to the
// simulated bootloader. It keeps to what Chromium's Web Serial does where the page could
// go wrong: requestPort needs a user's gesture, open checks its options and refuses a
// port already open, close refuses while a stream is locked, and a lost line errors the
// readable stream. The bridge's address comes from window.ventrikBridgeUrl.
(() => {
    const bridgeUrl = window.ventrikBridgeUrl;

    function refused(name, message) { return new DOMException(message, name); }

    class StandInPort extends EventTarget {
        constructor() {
            super();
            this.readable = null;
            this.writable = null;
            this._socket = null;
            this._replies = [];
        }

        getInfo() { return {usbVendorId: 0x0403, usbProductId: 0x6001}; }

        _control(message, answer) {
            return new Promise((resolve, reject) => {
                this._replies.push({answer, resolve, reject});
                this._socket.send(JSON.stringify(message));
            });
        }

        _onControl(reply) {
            const waiting = this._replies.shift();
            if (!waiting) return;
            if (reply.type === waiting.answer) waiting.resolve(reply);
            else waiting.reject(refused('NetworkError', reply.message || 'The bridge refused.'));
        }

        async open(options) {
            if (!options || !Number.isInteger(options.baudRate) || options.baudRate <= 0)
                throw new TypeError('Failed to execute \'open\' on \'SerialPort\': baudRate must be a positive integer.');
            if (options.dataBits !== undefined && ![7, 8].includes(options.dataBits))
                throw new TypeError('dataBits must be 7 or 8.');
            if (options.stopBits !== undefined && ![1, 2].includes(options.stopBits))
                throw new TypeError('stopBits must be 1 or 2.');
            if (options.parity !== undefined && !['none', 'even', 'odd'].includes(options.parity))
                throw new TypeError('parity must be none, even or odd.');
            if (this._socket) throw refused('InvalidStateError', 'The port is already open.');
            const socket = new WebSocket(bridgeUrl);
            socket.binaryType = 'arraybuffer';
            this._socket = socket;
            await new Promise((resolve, reject) => {
                socket.onopen = resolve;
                socket.onerror = () => reject(refused('NetworkError', 'Failed to open serial port.'));
            });
            let stream = null;
            socket.onmessage = event => {
                if (typeof event.data === 'string') this._onControl(JSON.parse(event.data));
                else if (stream) stream.enqueue(new Uint8Array(event.data));
            };
            socket.onclose = () => {
                for (const waiting of this._replies.splice(0)) waiting.reject(refused('NetworkError', 'The device has been lost.'));
                if (stream) {
                    try { stream.error(refused('NetworkError', 'The device has been lost.')); } catch (e) {}
                    stream = null;
                }
            };
            try {
                await this._control({type: 'open', baudRate: options.baudRate, dataBits: options.dataBits ?? 8,
                                     stopBits: options.stopBits ?? 1, parity: options.parity ?? 'none',
                                     flowControl: options.flowControl ?? 'none'}, 'opened');
            } catch (e) {
                socket.close();
                this._socket = null;
                throw refused('NetworkError', 'Failed to open serial port.');
            }
            this.readable = new ReadableStream({
                start(controller) { stream = controller; },
                cancel() { stream = null; },
            });
            this.writable = new WritableStream({
                write(chunk) {
                    if (!(chunk instanceof Uint8Array) && !(chunk instanceof ArrayBuffer))
                        throw new TypeError('The provided value is not of type \'(ArrayBuffer or ArrayBufferView)\'.');
                    if (socket.readyState !== WebSocket.OPEN) throw refused('NetworkError', 'The device has been lost.');
                    socket.send(chunk);
                },
            });
        }

        async setSignals(signals) {
            if (!this._socket) throw refused('InvalidStateError', 'The port is closed.');
            const known = ['dataTerminalReady', 'requestToSend', 'break'];
            const given = Object.keys(signals || {}).filter(name => known.includes(name));
            if (given.length === 0) throw new TypeError('Signals dictionary must contain at least one member.');
            const message = {type: 'signals'};
            for (const name of given) message[name] = Boolean(signals[name]);
            await this._control(message, 'signalsSet');
        }

        async close() {
            if (!this._socket) throw refused('InvalidStateError', 'The port is already closed.');
            if ((this.readable && this.readable.locked) || (this.writable && this.writable.locked))
                throw new TypeError('Cannot cancel a locked stream');
            try { await this._control({type: 'close'}, 'closed'); } catch (e) {}
            this._socket.close();
            this._socket = null;
            this.readable = null;
            this.writable = null;
        }
    }

    // A browser remembers the ports a page was granted; this tab does, across reloads.
    const port = new StandInPort();
    const grantKey = 'ventrikStandInGranted';

    class StandInSerial extends EventTarget {
        async requestPort() {
            if (!navigator.userActivation.isActive)
                throw refused('SecurityError', 'Must be handling a user gesture to show a permission request.');
            sessionStorage.setItem(grantKey, '1');
            return port;
        }

        async getPorts() { return sessionStorage.getItem(grantKey) === '1' ? [port] : []; }
    }

    Object.defineProperty(Navigator.prototype, 'serial', {value: new StandInSerial(), configurable: true});
})();
