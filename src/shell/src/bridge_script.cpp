#include "tarnwick/shell/bridge_script.h"

#include "quorlin/common/json_writer.h"

namespace tarnwick {

namespace {

// The key is kept inside the closure: page code can call invoke but never
// read the key. The script runs before any page code, and post uses only
// the copies of JSON.stringify, Reflect.apply, String.prototype.slice and
// the handler's postMessage taken here: the key is joined to the message's
// text after page code (a replaced built-in, or a toJSON on a prototype)
// last saw it, so no replacement made later ever receives the key.
constexpr std::string_view kTemplate = R"JS((() => {
  const KEY = @KEY@;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarnwick;
  if (!handler) return;
  const stringify = JSON.stringify;
  const apply = Reflect.apply;
  const slice = String.prototype.slice;
  const postMessage = handler.postMessage;
  const post = message => {
    const text = stringify(message);
    if (typeof text !== 'string' || text[0] !== '{') throw new TypeError('the message cannot be sent');
    const rest = apply(slice, text, [1]);
    apply(postMessage, handler, ['{"key":"' + KEY + '"' + (rest === '}' ? '' : ',') + rest]);
  };
  let nextCall = 0;
  let nextListener = 0;
  const pending = new Map();
  const listeners = new Map();

  Object.defineProperty(window, '__TARNWICK_IPC__', {value: Object.freeze({
    settle(id, ok, value) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(value); else call.reject(value);
    },
    emit(name, payload) {
      const forName = listeners.get(name);
      if (!forName) return;
      for (const [id, handle] of [...forName]) {
        try { handle({event: name, id, payload}); } catch (e) { console.error(e); }
      }
    },
  })});

  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = ++nextCall;
    pending.set(id, {resolve, reject});
    try {
      post({id, cmd: String(cmd), args: args === undefined || args === null ? {} : args});
    } catch (e) {
      pending.delete(id);
      reject(String(e));
    }
  });
  const listen = (name, handle) => {
    if (typeof handle !== 'function') return Promise.reject('listen needs a function');
    const id = ++nextListener;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handle);
    return Promise.resolve(() => { const forName = listeners.get(name); if (forName) forName.delete(id); });
  };

  Object.defineProperty(window, '__TARNWICK__', {value: Object.freeze({
    core: Object.freeze({invoke}),
    event: Object.freeze({listen}),
  })});

  // Links meant for a new window, or clicked with Ctrl or Shift, open in the
  // system's handler for the web, mail and telephone schemes; the page
  // itself never navigates away.
  window.addEventListener('click', e => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.target instanceof Element ? e.target.closest('a') : null;
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(link.href, window.location.href); } catch (_) { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    post({open_url: url.href});
  });
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view invoke_key) {
  std::string quoted;
  quorlin::append_json_string(quoted, invoke_key);
  std::string script(kTemplate);
  script.replace(script.find("@KEY@"), 5, quoted);
  return script;
}

}  // namespace tarnwick
