// Runs in the page's own world of every frame, before any script of the frame. The engine asks
// the shell about a microphone request without saying which frame made it, so a frame whose
// origin is not the top page's must not be able to make one: a page the grant table trusts may
// embed a third party's frame and even delegate the microphone to it (allow="microphone"), and
// that frame must not hear the room. Its getUserMedia is replaced, for good, by a refusal. A
// frame the frame creates gets the same, since it starts with the same origin.
(() => {
  "use strict";
  if (window === window.top) return;
  let sameOrigin = false;
  try {
    sameOrigin = window.top.location.origin === window.location.origin;
  } catch (e) {
    // Reading another origin's location throws: the frame is not the top page's.
  }
  if (sameOrigin) return;
  const refuse = function getUserMedia() {
    return Promise.reject(new DOMException("Permission denied", "NotAllowedError"));
  };
  const legacyRefuse = function getUserMedia(constraints, success, failure) {
    if (typeof failure === "function") failure(new DOMException("Permission denied", "NotAllowedError"));
  };
  const seal = (proto, name, value) => {
    if (proto && name in proto) Object.defineProperty(proto, name, { value, writable: false, configurable: false, enumerable: true });
  };
  seal(window.MediaDevices && window.MediaDevices.prototype, "getUserMedia", refuse);
  seal(window.Navigator && window.Navigator.prototype, "getUserMedia", legacyRefuse);
  seal(window.Navigator && window.Navigator.prototype, "webkitGetUserMedia", legacyRefuse);
})();
