// Injected by the native shell into the top frame of every page at document start,
// before any page script runs. It is the page's only way to the native side:
//
//   window.__CORVANE_IPC__.invoke(cmd, args) -> Promise
//       resolves with the reply's JSON value, rejects with the error text (a string).
//   window.__CORVANE_IPC__.listen(event, cb) -> Promise<listener id>
//       cb(payload) runs for every emitted event of that name.
//   window.__CORVANE_IPC__.unlisten(event, id) -> Promise
//
// It also turns presses on elements marked `data-corvane-drag-region` into window
// drags (a double click toggles maximised), and hands web, mail and telephone links
// that would open a new tab to the system's default handler. The shell wraps the
// script in a function whose parameters say whether it should do the latter
// (`__corvaneInterceptLinks`) and give the key every call must carry (`__corvaneKey`).
//
// The key must stay out of reach of the page's own scripts, which run later and may
// replace anything global: it is only ever a local of this closure, joined into the
// message text by string concatenation, and the functions the message passes through
// are taken before the page can change them.
(function () {
  'use strict';

  if (window.__CORVANE_IPC__) {
    return;
  }

  var channel = window.webkit && window.webkit.messageHandlers &&
                window.webkit.messageHandlers.corvane;
  var send = channel ? channel.postMessage.bind(channel) : null;
  var key = typeof __corvaneKey === 'string' ? __corvaneKey : '';
  var stringify = JSON.stringify;
  var parse = JSON.parse;

  // Native replies arrive as a JSON text {"ok":true,"value":...} or
  // {"ok":false,"error":"..."}, so the page always gets a plain string on failure.
  function decodeReply(raw) {
    var reply;
    try {
      reply = parse(raw);
    } catch (e) {
      throw 'malformed reply from the native side';
    }
    if (reply && reply.ok === true) {
      return reply.value === undefined ? null : reply.value;
    }
    throw (reply && typeof reply.error === 'string') ? reply.error : 'unknown native error';
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      if (typeof cmd !== 'string') {
        reject('command name must be a string');
        return;
      }
      if (!send) {
        reject('native bridge is not available');
        return;
      }
      var message;
      try {
        // Arguments JSON cannot hold (undefined, a function) are sent as none.
        var argsText = args === undefined ? undefined : stringify(args);
        message = '{"key":' + stringify(key) + ',"cmd":' + stringify(cmd) +
                  ',"args":' + (argsText === undefined ? '{}' : argsText) + '}';
      } catch (e) {
        reject('arguments of ' + cmd + ' cannot be sent: ' + String(e));
        return;
      }
      send(message).then(function (raw) {
        try {
          resolve(decodeReply(raw));
        } catch (text) {
          reject(text);
        }
      }, function (err) {
        reject(String(err && err.message !== undefined ? err.message : err));
      });
    });
  }

  // Callbacks live here; the native side only knows their numbers and calls
  // __deliver with the numbers of every listener of an emitted event.
  var nextHandler = 1;
  var callbacks = new Map();          // handler number -> callback
  var handlerOfListener = new Map();  // native listener id -> handler number

  function listen(event, cb) {
    if (typeof cb !== 'function') {
      return Promise.reject('listener of ' + String(event) + ' must be a function');
    }
    var handler = nextHandler++;
    callbacks.set(handler, cb);
    return invoke('plugin:event|listen', { event: event, handler: handler }).then(function (id) {
      handlerOfListener.set(id, handler);
      return id;
    }, function (err) {
      callbacks.delete(handler);
      throw err;
    });
  }

  function unlisten(event, id) {
    return invoke('plugin:event|unlisten', { event: event, eventId: id }).then(function (value) {
      var handler = handlerOfListener.get(id);
      if (handler !== undefined) {
        handlerOfListener.delete(id);
        callbacks.delete(handler);
      }
      return value;
    });
  }

  function deliver(handlers, payload) {
    for (var i = 0; i < handlers.length; i++) {
      var cb = callbacks.get(handlers[i]);
      if (!cb) {
        continue;
      }
      // One failing listener must not keep the event from the others.
      try {
        cb(payload);
      } catch (e) {
        console.error(e);
      }
    }
  }

  var api = {};
  Object.defineProperty(api, 'invoke', { value: invoke });
  Object.defineProperty(api, 'listen', { value: listen });
  Object.defineProperty(api, 'unlisten', { value: unlisten });
  Object.defineProperty(api, '__deliver', { value: deliver });
  Object.freeze(api);
  Object.defineProperty(window, '__CORVANE_IPC__', { value: api });

  // Drag region. Interactive elements inside a region keep their own behaviour.
  var INTERACTIVE = 'button, a, input, select, textarea, label, [contenteditable]';

  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !(e.target instanceof Element)) {
      return;
    }
    var region = e.target.closest('[data-corvane-drag-region]');
    if (!region) {
      return;
    }
    var interactive = e.target.closest(INTERACTIVE);
    if (interactive && region.contains(interactive)) {
      return;
    }
    e.preventDefault();
    if (e.detail === 2) {
      invoke('plugin:window|internal_toggle_maximize', {}).catch(console.error);
    } else if (e.detail === 1) {
      invoke('plugin:window|start_dragging', {}).catch(console.error);
    }
  });

  // Links. Listening on window in the bubbling phase lets the page's own handlers
  // run first; a click they have handled (default prevented) is left alone.
  var EXTERNAL_PROTOCOLS = ['http:', 'https:', 'mailto:', 'tel:'];
  var interceptLinks = typeof __corvaneInterceptLinks === 'undefined' || __corvaneInterceptLinks;

  window.addEventListener('click', function (e) {
    if (!interceptLinks) {
      return;
    }
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) {
      return;
    }
    if (!(e.target instanceof Element)) {
      return;
    }
    var link = e.target.closest('a[href]');
    if (!link) {
      return;
    }
    var url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch (err) {
      return;
    }
    if (EXTERNAL_PROTOCOLS.indexOf(url.protocol) < 0) {
      return;
    }
    var newTab = link.target === '_blank';
    if (!newTab && !e.ctrlKey && !e.shiftKey) {
      return;
    }
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch(console.error);
  });
})();
