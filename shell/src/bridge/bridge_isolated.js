// Runs in the shell's isolated world, in the top frame only, before any page script; the native
// handler is reachable from this world alone, and page script can never run in it.
//
// It creates the port, a node that never stays in the document, and hands it to the page
// world's bridge script once: attached to the document for one synchronous event that only a
// capturing listener of that script can hear, since no page script exists yet. Both scripts run
// at document start in an order WebKit does not fix, so the first one waits for the second:
// the page world says it is ready, and the isolated world (again) offers the port. Once the
// page world has taken it, neither listens on the document any more.
//
// Each call the page world dispatches on the port is sent on with this document's own origin in
// front, read here from a Location object page script cannot reach, and a random id of this
// document that page script never sees; native code refuses a call whose origin is not that of
// the committed page. Channel messages come back through this world too (shellDeliver), named
// by the id of the document whose call opened their channel: a batch that reaches a later
// document of the same origin, before native code has heard of the navigation, is dropped here
// instead of reaching that page's channels, whose ids start again at 1.
(() => {
  "use strict";
  const PORT = "shell-bridge-port";
  const READY = "shell-bridge-ready";
  const CALL = "shell-bridge-call";
  const REPLY = "shell-bridge-reply";
  const DELIVER = "shell-bridge-deliver";
  const handler = window.webkit.messageHandlers.shell;
  const location = window.location;
  const port = document.createComment("");
  const documentId = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join("-");

  const reply = (text) => port.dispatchEvent(new CustomEvent(REPLY, { detail: text }));

  port.addEventListener(CALL, (ev) => {
    const text = ev.detail;  // "<call id>:<request JSON>"
    if (typeof text !== "string") return;
    const colon = text.indexOf(":");
    if (colon < 0) return;
    const id = text.slice(0, colon);
    handler.postMessage(location.origin + "\n" + documentId + "\n" + text.slice(colon + 1)).then(
      (r) => reply(id + ":" + r),
      (e) => reply(id + ":0" + JSON.stringify(String(e && e.message !== undefined ? e.message : e))));
  });

  // Native code calls this, in this world only, with a batch for the document `id`.
  globalThis.shellDeliver = (id, batch) => {
    if (id === documentId) port.dispatchEvent(new CustomEvent(DELIVER, { detail: batch }));
  };

  // True once the page world's bridge has taken the port.
  const offer = () => {
    document.appendChild(port);
    const taken = !port.dispatchEvent(new CustomEvent(PORT, { cancelable: true }));
    port.remove();
    return taken;
  };
  if (!offer()) {
    const onReady = () => {
      if (offer()) document.removeEventListener(READY, onReady, true);
    };
    document.addEventListener(READY, onReady, true);
  }
})();
