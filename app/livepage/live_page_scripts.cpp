/*
 * Builds the script text that gives a LivePage its data, its environment and a way to call the
 * host. injectDataToHtml joins the data, environment and bridge scripts and inserts them into the
 * HTML as one block. The bridge's functions all end in window.__vorelHost.callHandler, which the
 * host shim defines; the shim numbers each call, holds it until the web channel is up and settles
 * its Promise when the answer with that number arrives. The environment script and the bridge both
 * extend an existing window.vorel, so neither wipes out what the other set. Separate helpers turn
 * numeric texts into numbers and format errors and colours.
 */
#include "livepage/live_page_scripts.h"

#include "platform/log.h"

#include <QRegularExpression>
#include <cmath>

namespace vorel {

namespace {

// JSON that cannot close the script element it stands in.
QString scriptSafeJson(const Json& value) {
    QString text = dumpCompact(value);
    // In JSON this character can occur only inside strings, where the escape means the same
    // character, so the page reads back the unchanged value.
    text.replace(QLatin1Char('<'), QLatin1String("\\u003c"));
    return text;
}

// The first script defines the page API. A category that is undefined, null or empty becomes
// 'livepage'. kv.set drops trailing undefined arguments first: set('k', 'v') sends k, v and
// livepage, while set('k') sends k alone. fetch uses a timeout of 30 when none or 0 is given,
// rejects when the host answers null, and looks up a header as written and then in lower case, so
// 'Content-Type' finds 'content-type'. livepage.go does not reject on a failed host call but
// resolves to an object with ok false and the error text.
const QString kBridge = QStringLiteral(R"JS(<script>
(function () {
  var v = window.vorel ? window.vorel : {};
  window.vorel = v;
  function host(name, args) {
    var h = window.__vorelHost;
    if (!h) return Promise.reject(new Error('LivePage host unavailable'));
    return h.callHandler(name, args);
  }
  function orDefault(value, fallback) { return value === undefined || value === null || value === '' ? fallback : value; }
  function orNull(value) { return value === undefined ? null : value; }
  v.kv = {
    get: function (key, category) { return host('kvdata_get', [orNull(key), orDefault(category, 'livepage')]); },
    set: function (key, value, category) {
      var given = Array.prototype.slice.call(arguments);
      while (given.length && given[given.length - 1] === undefined) given.pop();
      if (given.length < 2) return host('kvdata_set', given);
      return host('kvdata_set', [key, value, orDefault(category, 'livepage')]);
    },
    'delete': function (key, category) { return host('kvdata_delete', [orNull(key), orDefault(category, 'livepage')]); },
    list: function (category) { return host('kvdata_list', [orDefault(category, 'livepage')]); }
  };
  v.ai = {
    chat: function (messages, modelType) { return host('aichat', [orNull(messages), orDefault(modelType, 'chat')]); },
    image: function (prompt, options) {
      return host('aiimage', [{ prompt: prompt === undefined || prompt === null ? '' : String(prompt), options: options || {} }]);
    },
    audio: function (text, options) {
      var o = options || {};
      var role = o.roleConfig ? o.roleConfig : (v.env && v.env.role ? v.env.role : null);
      return host('aiaudio', [{ text: text === undefined || text === null ? '' : String(text), options: o, roleConfig: role }]);
    }
  };
  v.fetch = function (input, init) {
    init = init || {};
    var request = {
      url: typeof input === 'string' ? input : (input && input.url ? input.url : ''),
      method: init.method || 'GET',
      headers: init.headers || {},
      body: init.body === undefined ? null : init.body,
      timeout: init.timeout ? init.timeout : 30
    };
    return host('vorel_fetch', [request]).then(function (answer) {
      if (answer === undefined || answer === null) throw new Error('vorelFetch failed');
      var body = answer.body === undefined || answer.body === null ? '' : String(answer.body);
      var raw = answer.headers || {};
      var headers = {
        _h: raw,
        get: function (name) {
          if (Object.prototype.hasOwnProperty.call(raw, name)) return raw[name];
          var lower = String(name).toLowerCase();
          return Object.prototype.hasOwnProperty.call(raw, lower) ? raw[lower] : null;
        }
      };
      return {
        ok: !!answer.ok,
        status: answer.status || 0,
        url: answer.url || request.url,
        headers: headers,
        text: function () { return Promise.resolve(body); },
        json: function () { try { return Promise.resolve(JSON.parse(body)); } catch (e) { return Promise.resolve(null); } },
        arrayBuffer: function () {
          try { return Promise.resolve(new TextEncoder().encode(body).buffer); } catch (e) { return Promise.resolve(new ArrayBuffer(0)); }
        },
        blob: function () {
          try { return Promise.resolve(new Blob([body], { type: headers.get('content-type') || 'application/octet-stream' })); }
          catch (e) { return Promise.resolve(new Blob([])); }
        }
      };
    });
  };
  v.livepage = {
    go: function (slug, data) {
      if (slug !== null && typeof slug === 'object') {
        if (slug.data) data = slug.data;
        slug = slug.slug || '';
      }
      slug = slug === undefined || slug === null ? '' : String(slug);
      if (!slug) return Promise.resolve({ ok: false, error: String(new Error('slug required')) });
      return host('livepage_go', data === undefined ? [slug] : [slug, data])
        .catch(function (e) { return { ok: false, error: String(e) }; });
    }
  };
})();
</script><script>
(function () {
  try {
    var report = function (info) {
      try {
        var h = window.__vorelHost;
        var p = h ? h.callHandler('js_error', [info]) : null;
        if (p && p.catch) p.catch(function () {});
      } catch (e) {}
    };
    window.addEventListener('error', function (ev) {
      report({ type: 'error', message: ev.message || (ev.error ? String(ev.error) : ''), source: ev.filename || '',
               line: ev.lineno || 0, column: ev.colno || 0 });
    });
    window.addEventListener('unhandledrejection', function (ev) {
      var r = ev.reason, message = '';
      if (r !== undefined && r !== null) {
        if (typeof r === 'object' && r.message !== undefined) message = String(r.message);
        else { try { message = JSON.stringify(r); } catch (e) { message = String(r); } }
      }
      report({ type: 'promise', message: message === undefined ? '' : message });
    });
    var former = console.error;
    console.error = function () {
      var parts = [];
      for (var i = 0; i < arguments.length; i++) {
        var a = arguments[i];
        if (typeof a === 'string') { parts.push(a); continue; }
        var text;
        try { text = JSON.stringify(a); } catch (e) { text = String(a); }
        parts.push(text === undefined ? String(a) : text);
      }
      report({ type: 'console', message: parts.join(' ') });
      return former.apply(console, arguments);
    };
  } catch (e) {}
})();
</script>)JS");

// Each call gets a number as its id, and its resolve function waits under that id until the host's
// resolved signal names it. An answer with an unknown id is ignored, and one that is no JSON
// resolves to null. The signal is connected before the queue is sent; otherwise an early answer
// could be lost. When the host object already exists the script returns at once, because a second
// run would replace the table of pending calls.
const QString kShim = QStringLiteral(R"JS(
(function () {
  if (window.__vorelHost) return;
  var pending = {}, queue = [], next = 0, channelHost = null, tries = 0;
  function deliver(call) { channelHost.invoke(call[0], call[1], JSON.stringify(call[2])); }
  window.__vorelHost = {
    callHandler: function (name, args) {
      return new Promise(function (resolve) {
        var id = String(++next);
        pending[id] = resolve;
        var call = [id, String(name), Array.isArray(args) ? args : []];
        if (channelHost) deliver(call); else queue.push(call);
      });
    }
  };
  function connect() {
    if (typeof QWebChannel === 'undefined' || typeof qt === 'undefined' || !qt.webChannelTransport) {
      if (++tries < 200) setTimeout(connect, 10);
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      channelHost = channel.objects.vorelHost;
      channelHost.resolved.connect(function (id, value) {
        var resolve = pending[id];
        if (!resolve) return;
        delete pending[id];
        var parsed = null;
        try { parsed = JSON.parse(value); } catch (e) { parsed = null; }
        resolve(parsed);
      });
      var waiting = queue;
      queue = [];
      waiting.forEach(deliver);
    });
  }
  connect();
})();
)JS");

// An integer as the page environment reads one: optional sign, decimal digits or hex after "0x".
std::optional<Json> asInteger(const QString& text) {
    // Leading zeros do not mean octal: "007" is 7.
    static const QRegularExpression decimal(QStringLiteral(R"(^[+-]?\d+$)"));
    static const QRegularExpression hex(QStringLiteral(R"(^([+-]?)0[xX]([0-9a-fA-F]+)$)"));
    bool ok = false;
    if (decimal.match(text).hasMatch()) {
        // Digits beyond 64 bits match the pattern but fail here. parseNumericValues then tries
        // asReal, so "9223372036854775808" becomes a floating-point number.
        const qlonglong value = text.toLongLong(&ok);
        if (ok) return Json(value);
        return std::nullopt;
    }
    if (const auto m = hex.match(text); m.hasMatch()) {
        // The sign is captured apart from the digits and applied afterwards: "-0x1F" gives 1F,
        // then 31, then -31. Hex digits too large for a signed 64-bit number leave the value a
        // text, since asReal does not accept hex.
        const qlonglong value = m.captured(2).toLongLong(&ok, 16);
        if (ok) return Json(m.captured(1) == QLatin1String("-") ? -value : value);
    }
    return std::nullopt;
}

std::optional<Json> asReal(const QString& text) {
    // Digits may be missing on one side of the point, but not on both: "2." and ".5" match, a lone
    // "." does not. "1e3" comes here because asInteger refuses the exponent, and gives 1000 as a
    // real.
    static const QRegularExpression real(QStringLiteral(R"(^[+-]?((\d+\.?\d*|\.\d+)([eE][+-]?\d+)?|NaN|Infinity)$)"));
    if (!real.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (ok && std::isfinite(value)) return Json(value);
    // NaN and Infinity have no JSON form: they stay texts.
    return std::nullopt;
}

}  // namespace

QString LivePageJsError::text() const {
    // Both values go in with one call, so a "%1" inside the message is not taken for a
    // placeholder. A full error reads "[error] x is undefined @ page.js (12:5)".
    QString out = QStringLiteral("[%1] %2").arg(type, message);
    if (!source.isEmpty()) out += QStringLiteral(" @ ") + source;
    if (line) {
        out += column ? QStringLiteral(" (%1:%2)").arg(*line).arg(*column) : QStringLiteral(" (%1)").arg(*line);
    }
    return out;
}

QString LivePageScripts::dataScript(const Json& data) {
    return QStringLiteral("<script>window.vorelLivePageData = ") + scriptSafeJson(data) + QStringLiteral(";</script>");
}

QString LivePageScripts::environmentScript(const Json& environment) {
    // An array or a plain value is treated like an empty environment, so page code can always read
    // window.vorel.env as an object.
    if (!environment.is_object() || environment.empty())
        return QStringLiteral("<script>window.vorel = window.vorel || {}; window.vorel.env = {};</script>");
    return QStringLiteral("<script>window.vorel = window.vorel || {}; window.vorel.env = ") +
           scriptSafeJson(environment) + QStringLiteral(";</script>");
}

// The second script in this text holds the error hooks. Their report function swallows its own
// failures, including a rejected Promise, because an unhandled rejection would trigger the hook
// again. The console.error replacement joins its arguments with spaces, strings as they are and
// other values as JSON where possible, and still calls the former function.
const QString& LivePageScripts::bridgeScript() { return kBridge; }

// The client source goes first because the shim needs QWebChannel. If that or the transport is not
// there yet, the shim looks again every 10 ms, 200 times in all, which is about two seconds.
QString LivePageScripts::hostShim(const QString& webChannelSource) { return webChannelSource + kShim; }

const QString& LivePageScripts::webRtcOff() {
    // Names are listed with getOwnPropertyNames because these interfaces are not enumerable and a
    // plain loop would miss them. The pattern takes RTC at the start, also behind webkit or moz.
    // The wrapped DOM methods sweep before they return, since the observer is notified only after
    // the running script has finished; their finally block sweeps even when the original throws
    // and leaves its result or exception as it was. Errors are caught per window, so a frame that
    // refuses access does not stop the sweep of the others.
    static const QString script = QStringLiteral(R"JS((function () {
  'use strict';
  var isRtc = /^(webkit|moz)?RTC/;
  function strip(w) {
    try {
      Object.getOwnPropertyNames(w).forEach(function (name) {
        if (!isRtc.test(name)) return;
        try { delete w[name]; } catch (e) {}
        try { Object.defineProperty(w, name, { value: undefined, writable: false, configurable: true, enumerable: false }); } catch (e) {}
      });
    } catch (e) {}
    return w;
  }
  // Every frame window the page can reach: its frames, and theirs.
  function sweep(w) {
    strip(w);
    try {
      for (var i = 0; i < w.length; i++) sweep(w[i]);
    } catch (e) {}
  }
  sweep(window);
  // A frame's window is stripped whenever the page reaches for it through its element, and the
  // frames are swept after every way of putting nodes into the document and when the DOM changes.
  [window.HTMLIFrameElement, window.HTMLFrameElement, window.HTMLObjectElement].forEach(function (type) {
    if (!type) return;
    ['contentWindow', 'contentDocument'].forEach(function (key) {
      var original = Object.getOwnPropertyDescriptor(type.prototype, key);
      if (!original || !original.get) return;
      Object.defineProperty(type.prototype, key, {
        configurable: false,
        enumerable: original.enumerable,
        get: function () {
          var value = original.get.call(this);
          try {
            if (value) strip(key === 'contentWindow' ? value : value.defaultView || {});
          } catch (e) {}
          return value;
        }
      });
    });
  });
  function after(owner, name) {
    var original = owner && owner[name];
    if (typeof original !== 'function') return;
    owner[name] = function () {
      try { return original.apply(this, arguments); } finally { sweep(window); }
    };
  }
  ['appendChild', 'insertBefore', 'replaceChild'].forEach(function (n) { after(Node.prototype, n); });
  ['append', 'prepend', 'before', 'after', 'replaceWith', 'insertAdjacentElement', 'insertAdjacentHTML', 'replaceChildren']
    .forEach(function (n) { after(Element.prototype, n); });
  ['write', 'writeln'].forEach(function (n) { after(Document.prototype, n); });
  ['innerHTML', 'outerHTML'].forEach(function (key) {
    var original = Object.getOwnPropertyDescriptor(Element.prototype, key);
    if (!original || !original.set) return;
    Object.defineProperty(Element.prototype, key, {
      configurable: false,
      enumerable: original.enumerable,
      get: original.get,
      set: function (value) {
        try { original.set.call(this, value); } finally { sweep(window); }
      }
    });
  });
  try {
    new MutationObserver(function () { sweep(window); }).observe(document, { childList: true, subtree: true });
  } catch (e) {}
  document.addEventListener('DOMContentLoaded', function () { sweep(window); }, true);
})();
)JS");
    return script;
}

QString LivePageScripts::injectDataToHtml(const QString& html, const Json& data, const Json& environment) {
    QString bundle;
    try {
        // The whole block is built before the HTML is touched, so a failure while writing the JSON
        // returns the page unchanged instead of half equipped.
        bundle = dataScript(data) + environmentScript(environment) + bridgeScript();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("LivePage - building the page scripts failed: ") + QString::fromUtf8(e.what()));
        return html;
    }
    QString out = html;
    // Inline scripts in the body find the data already set, while those standing earlier in the
    // head run before this block. Both searches are literal and mind the letter case, so a body
    // tag with attributes does not match and the block goes in front of everything.
    if (const qsizetype head = out.indexOf(QLatin1String("</head>")); head >= 0) return out.insert(head, bundle);
    static const QLatin1String body("<body>");
    // Adding the tag's length puts the block behind it: a body tag found at 6 is 6 characters
    // long, so the block starts at 12.
    if (const qsizetype at = out.indexOf(body); at >= 0) return out.insert(at + body.size(), bundle);
    return bundle + out;
}

Json LivePageScripts::parseNumericValues(const Json& values) {
    if (!values.is_object()) return values;
    // Works on a copy and looks only at the top level; texts inside nested objects or arrays stay
    // as they are.
    Json out = values;
    for (auto it = out.begin(); it != out.end(); ++it) {
        if (!it->is_string()) continue;
        // The trimmed text serves only for reading the number. A value that turns out not to be
        // one keeps its original spaces.
        const QString text = toQ(it->get<std::string>()).trimmed();
        if (text.isEmpty()) continue;
        // Integers are tried first, because asReal would accept "42" too and store it as a
        // floating-point number. " 42 " becomes the integer 42, "1.50" becomes 1.5 and "12px"
        // stays a text.
        if (std::optional<Json> number = asInteger(text)) {
            *it = std::move(*number);
        } else if (std::optional<Json> real = asReal(text)) {
            *it = std::move(*real);
        }
    }
    return out;
}

QString LivePageScripts::colorHex(const QColor& color) {
    // Each channel is written in base 16, filled with a zero to two digits; without the filling,
    // small values would shorten the result. Red 255, green 10 and blue 0 give "#ff0a00", then
    // "#FF0A00".
    return QStringLiteral("#%1%2%3")
        .arg(color.red(), 2, 16, QLatin1Char('0'))
        .arg(color.green(), 2, 16, QLatin1Char('0'))
        .arg(color.blue(), 2, 16, QLatin1Char('0'))
        .toUpper();
}

}  // namespace vorel
