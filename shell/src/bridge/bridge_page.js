// Runs in the page's own world, in the top frame, before any page script. It gives the page
// window.shell and relays calls to the isolated bridge world by window.postMessage; only the
// isolated world can reach native code, and it accepts messages from this window alone.
(() => {
  "use strict";
  const TAG = "__shell_bridge__";
  const post = window.postMessage.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const pending = new Map();
  const channels = new Map();
  let nextCall = 1;
  let nextChannel = 1;

  class Channel {
    constructor(onmessage) {
      Object.defineProperty(this, "id", { value: nextChannel++, enumerable: true });
      this.onmessage = onmessage;
      channels.set(this.id, this);
    }
    // How a channel travels inside invoke's arguments.
    toJSON() { return { "$channel": this.id }; }
  }

  const toBase64 = (u8) => {
    let s = "";
    for (let i = 0; i < u8.length; i += 0x8000)
      s += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
    return btoa(s);
  };
  const describe = (e) => String(e && e.message !== undefined ? e.message : e);

  const invoke = (command, args) => new Promise((resolve, reject) => {
    let text;
    try {
      if (typeof command !== "string") throw new TypeError("command must be a string");
      if (args instanceof ArrayBuffer)
        text = stringify({ cmd: command, bytes: toBase64(new Uint8Array(args)) });
      else if (ArrayBuffer.isView(args))
        text = stringify({ cmd: command, bytes: toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)) });
      else
        text = stringify({ cmd: command, args: args === undefined ? {} : args });
    } catch (e) {
      reject(describe(e));
      return;
    }
    const id = nextCall++;
    pending.set(id, { resolve, reject });
    post({ [TAG]: "call", id, text }, "*");
  });

  window.addEventListener("message", (ev) => {
    const d = ev.data;
    if (ev.source !== window || !d || d[TAG] !== "reply") return;
    ev.stopImmediatePropagation();
    const p = pending.get(d.id);
    if (!p) return;
    pending.delete(d.id);
    let value;
    try { value = parse(d.text); } catch (e) { p.reject(describe(e)); return; }
    (d.ok ? p.resolve : p.reject)(value);
  }, true);

  // Native code calls this with a batch [[channelId, jsonText], ...], in send order.
  const deliver = (batch) => {
    for (const [id, text] of parse(batch)) {
      const ch = channels.get(id);
      if (!ch || typeof ch.onmessage !== "function") continue;
      try { ch.onmessage(parse(text)); } catch (e) { setTimeout(() => { throw e; }); }
    }
  };

  const api = Object.freeze({ invoke, Channel, _deliver: deliver });
  Object.defineProperty(window, "shell", { value: api, enumerable: false, writable: false, configurable: false });
})();
