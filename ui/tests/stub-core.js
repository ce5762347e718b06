'use strict';

// Stand-in core for page tests. Loaded before main.js, as the desktop shell injects its object at document start.
// Every command call stays pending until the test answers it (cancel_work answers null by itself), events are
// sent by the test, and the page's timers run on a manual clock so that debounce tests need no real waiting.
(() => {
  const clock = {
    now: 0,
    nextId: 1,
    timers: new Map(),
    set(fn, ms, args) {
      const id = clock.nextId++;
      clock.timers.set(id, { at: clock.now + Math.max(0, Number(ms) || 0), fn, args });
      return id;
    },
    clear(id) {
      clock.timers.delete(id);
    },
    // Fires every timer due within `ms`, in time order, then stops at now + ms.
    advance(ms) {
      const end = clock.now + ms;
      for (;;) {
        let due = null;
        for (const [id, timer] of clock.timers) {
          if (timer.at <= end && (!due || timer.at < due.timer.at)) due = { id, timer };
        }
        if (!due) break;
        clock.timers.delete(due.id);
        clock.now = due.timer.at;
        due.timer.fn(...due.timer.args);
      }
      clock.now = end;
    },
    pending() {
      return clock.timers.size;
    },
  };
  window.setTimeout = (fn, ms, ...args) => clock.set(fn, ms, args);
  window.clearTimeout = id => clock.clear(id);

  const calls = [];
  const auto = { cancel_work: null };
  const listeners = new Map();
  const consoleErrors = [];
  const pageErrors = [];
  const violations = [];

  // Arguments cross the real boundary as JSON, so the stub keeps what JSON would have kept.
  const overJson = value => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const call = { cmd, args: overJson(args), settled: false };
      call.resolve = value => {
        call.settled = true;
        resolve(overJson(value));
      };
      call.reject = text => {
        call.settled = true;
        reject(text);
      };
      calls.push(call);
      if (Object.hasOwn(auto, cmd)) call.resolve(auto[cmd]);
    });
  }

  const listenFails = new URLSearchParams(location.search).has('listen-fails');

  function listen(name, handler) {
    if (listenFails) return Promise.reject(`event ${name} unavailable`);
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).push(handler);
    return Promise.resolve(() => {
      listeners.set(name, listeners.get(name).filter(h => h !== handler));
    });
  }

  function emit(name, payload) {
    for (const handler of listeners.get(name) ?? []) handler({ event: name, id: 0, payload: overJson(payload) });
  }

  const originalError = console.error.bind(console);
  console.error = (...args) => {
    consoleErrors.push(args.map(a => (a instanceof Error ? a.message : String(a))).join(' '));
    originalError(...args);
  };
  window.addEventListener('error', event => pageErrors.push(String(event.message)));
  window.addEventListener('unhandledrejection', event => pageErrors.push('unhandled rejection: ' + event.reason));
  document.addEventListener('securitypolicyviolation', event => {
    violations.push(`${event.violatedDirective} ${event.blockedURI} ${event.sourceFile}:${event.lineNumber} ${event.sample}`);
  });

  window.__TARNWICK__ = Object.freeze({
    core: Object.freeze({ invoke }),
    event: Object.freeze({ listen }),
  });
  window.__stub = { calls, auto, clock, emit, listeners, consoleErrors, pageErrors, violations };
})();
