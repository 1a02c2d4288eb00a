// Runs in the page's own world, in the top frame, before any page script. It gives the page
// window.shell and hands each call to the shell's isolated world, which alone can reach native
// code and which stamps every call with its document's origin.
//
// The two worlds talk through synchronous events on a private node, the port, which the
// isolated world hands over once at document start, before any page script exists. The port is
// never in the document, so its events reach no other listener: whatever listeners page script
// installs (capturing on window first, stopping propagation), it cannot see, stop, forge or
// answer a call or a reply. The built-ins used after start-up are taken now, so page script
// that replaces them later cannot reach the port or the texts through them either.
(() => {
  "use strict";
  const PORT = "shell-bridge-port";
  const READY = "shell-bridge-ready";
  const CALL = "shell-bridge-call";
  const REPLY = "shell-bridge-reply";
  const DELIVER = "shell-bridge-deliver";

  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseCtor = Promise;
  const StringCtor = String;
  const Event_ = CustomEvent;
  const ArrayBufferCtor = ArrayBuffer;
  const Bytes = Uint8Array;
  const isView = ArrayBuffer.isView;
  const fromCharCode = String.fromCharCode;
  const toBase64Text = btoa;
  const setTimeout_ = setTimeout;
  const getter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
  const detailOf = getter(CustomEvent.prototype, "detail");
  const targetOf = getter(Event.prototype, "target");
  const { addEventListener: listen, removeEventListener: unlisten, dispatchEvent: dispatch } = EventTarget.prototype;
  const { preventDefault, stopImmediatePropagation } = Event.prototype;
  const { indexOf, slice, charCodeAt } = String.prototype;
  const subarray = Uint8Array.prototype.subarray;

  const pending = Object.create(null);  // call id -> { resolve, reject }
  const channels = new Map();
  const channelGet = Map.prototype.get;
  const channelSet = Map.prototype.set;
  let port = null;
  let nextCall = 1;
  let nextChannel = 1;

  // Either world may run first; whichever is second completes the hand-over (see the isolated
  // world's script). The port is taken once and the listener is gone before page script runs.
  const takePort = (ev) => {
    apply(preventDefault, ev, []);  // tells the isolated world the port arrived
    apply(stopImmediatePropagation, ev, []);
    apply(unlisten, document, [PORT, takePort, true]);
    port = apply(targetOf, ev, []);
    apply(listen, port, [REPLY, onReply]);
    apply(listen, port, [DELIVER, (e) => deliver(apply(detailOf, e, []))]);
  };

  // A reply: "<call id>:1<JSON>" when fulfilled, "<call id>:0<JSON>" when rejected.
  const onReply = (ev) => {
    const text = apply(detailOf, ev, []);
    const colon = apply(indexOf, text, [":"]);
    const id = apply(slice, text, [0, colon]);
    const p = pending[id];
    if (!p) return;
    delete pending[id];
    let value;
    try { value = parse(apply(slice, text, [colon + 2])); } catch (e) { p.reject(describe(e)); return; }
    (apply(charCodeAt, text, [colon + 1]) === 49 /* "1" */ ? p.resolve : p.reject)(value);
  };

  class Channel {
    constructor(onmessage) {
      Object.defineProperty(this, "id", { value: nextChannel++, enumerable: true });
      this.onmessage = onmessage;
      apply(channelSet, channels, [this.id, this]);
    }
    // How a channel travels inside invoke's arguments.
    toJSON() { return { "$channel": this.id }; }
  }

  const toBase64 = (u8) => {
    let s = "";
    for (let i = 0; i < u8.length; i += 0x8000)
      s += apply(fromCharCode, null, apply(subarray, u8, [i, i + 0x8000]));
    return toBase64Text(s);
  };
  const describe = (e) => StringCtor(e && e.message !== undefined ? e.message : e);

  const invoke = (command, args) => new PromiseCtor((resolve, reject) => {
    let text;
    try {
      if (typeof command !== "string") throw new TypeError("command must be a string");
      if (args instanceof ArrayBufferCtor)
        text = stringify({ __proto__: null, cmd: command, bytes: toBase64(new Bytes(args)) });
      else if (isView(args))
        text = stringify({ __proto__: null, cmd: command, bytes: toBase64(new Bytes(args.buffer, args.byteOffset, args.byteLength)) });
      else
        text = stringify({ __proto__: null, cmd: command, args: args === undefined ? {} : args });
    } catch (e) {
      reject(describe(e));
      return;
    }
    if (!port) {
      reject("the shell bridge is not available in this page");
      return;
    }
    const id = nextCall++;
    pending[id] = { __proto__: null, resolve, reject };
    apply(dispatch, port, [new Event_(CALL, { __proto__: null, detail: id + ":" + text })]);
  });

  // The isolated world hands over a batch [[channelId, jsonText], ...] for this document, in send
  // order.
  const deliver = (batch) => {
    for (const [id, text] of parse(batch)) {
      const ch = apply(channelGet, channels, [id]);
      if (!ch || typeof ch.onmessage !== "function") continue;
      try { ch.onmessage(parse(text)); } catch (e) { setTimeout_(() => { throw e; }); }
    }
  };

  apply(listen, document, [PORT, takePort, true]);
  apply(dispatch, document, [new Event_(READY)]);

  const api = Object.freeze({ invoke, Channel });
  Object.defineProperty(window, "shell", { value: api, enumerable: false, writable: false, configurable: false });
})();
