// SPDX-License-Identifier: GPL-3.0-or-later
// The page's side of the bridge (see bridge_script.h), compiled into the
// program and run before the page's own script in every load of the page.
(() => {
  'use strict';
  const post = (message) => window.webkit.messageHandlers.zb.postMessage(JSON.stringify(message));
  const waiting = new Map();   // call id -> {resolve, reject}
  const handlers = new Map();  // event name -> [fn]
  const kept = new Map();      // event name -> [payload], until its first subscriber
  let nextId = 1;

  const deliver = (name, payload) => {
    for (const fn of handlers.get(name)) {
      try { fn(payload); } catch (e) { console.error(e); }
    }
  };

  const bridge = Object.freeze({
    call(name, ...args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        waiting.set(id, { resolve, reject });
        post({ id, name: String(name), args });
      });
    },
    on(event, fn) {
      if (typeof fn !== 'function') throw new TypeError('zbBridge.on needs a function');
      const name = String(event);
      if (!handlers.has(name)) handlers.set(name, []);
      handlers.get(name).push(fn);
      const early = kept.get(name);
      if (early) {
        kept.delete(name);
        // After the subscribing script has finished, before any later event.
        queueMicrotask(() => { for (const payload of early) deliver(name, payload); });
      }
    },
  });

  const native = Object.freeze({
    answer(id, ok, value) {
      const w = waiting.get(id);
      if (!w) return;
      waiting.delete(id);
      if (ok) w.resolve(value); else w.reject(new Error(value));
    },
    event(name, payload) {
      if (handlers.has(name)) deliver(name, payload);
      else {
        if (!kept.has(name)) kept.set(name, []);
        kept.get(name).push(payload);
      }
    },
  });

  Object.defineProperty(window, 'zbBridge', { value: bridge, enumerable: true });
  Object.defineProperty(window, '__zbNative', { value: native });
  post({ ready: true });
})();
