// Runs in the shell's isolated world in the top frame only; the native handler is reachable
// from this world alone. Calls are accepted only when posted by this very window (not by an
// iframe), and each reply goes back to this window.
(() => {
  "use strict";
  const TAG = "__shell_bridge__";
  const handler = window.webkit.messageHandlers.shell;
  const reply = (id, ok, text) => window.postMessage({ [TAG]: "reply", id, ok, text }, "*");
  window.addEventListener("message", (ev) => {
    const d = ev.data;
    if (ev.source !== window || !d || d[TAG] !== "call" || typeof d.text !== "string") return;
    const id = d.id;
    handler.postMessage(d.text).then(
      (r) => reply(id, r[0] === "1", r.slice(1)),
      (e) => reply(id, false, JSON.stringify(String(e && e.message !== undefined ? e.message : e))));
  }, true);
})();
