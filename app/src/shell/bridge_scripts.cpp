/*
 * Builds the two scripts that connect the page to the native command handler, plus the string
 * quoting they share with the event hub. A call leaves `invoke` as a `lumetra:call` DOM event, the
 * bridge closure posts it with the key, and the outcome returns as `lumetra:reply` under the same
 * sequence number. A reply is text led by a status character: "1" precedes a JSON result, anything
 * else an error message. Native events bypass the bridge closure, since the hub dispatches
 * `lumetra:event` itself.
 */
#include "shell/bridge_scripts.hpp"

#include <cstdio>

namespace lumetra {
namespace {

// Runs in the bridge world of the top frame only. The page world cannot see this closure or the handler;
// it reaches the bridge through DOM events whose details are JSON texts (only strings cross worlds intact).
constexpr std::string_view bridge_source = R"js((() => {
  const key = __KEY__;
  const handler = window.webkit.messageHandlers.lumetra;
  const answer = (seq, reply) =>
    window.dispatchEvent(new CustomEvent("lumetra:reply", { detail: JSON.stringify([seq, reply]) }));
  window.addEventListener("lumetra:call", (event) => {
    if (typeof event.detail !== "string") return;
    let call;
    try { call = JSON.parse(event.detail); } catch (_) { return; }
    if (!call || typeof call.seq !== "number") return;
    handler.postMessage([key, String(call.command), String(call.args)]).then(
      (reply) => answer(call.seq, String(reply)),
      (error) => answer(call.seq, "0" + String(error && error.message ? error.message : error)));
  });
})();)js";

// `pending` holds each call's resolve and reject until its first reply, so a repeated or unknown
// sequence number is ignored. Arguments that fail to stringify reject before a number is taken; a
// value with no JSON text, such as a function, travels as "null".
constexpr std::string_view facade_source = R"js((() => {
  if (window.__LUMETRA__) return;
  let nextSeq = 1;
  let nextHandler = 1;
  const pending = new Map();
  const callbacks = new Map();
  window.addEventListener("lumetra:reply", (event) => {
    const [seq, reply] = JSON.parse(event.detail);
    const call = pending.get(seq);
    if (!call) return;
    pending.delete(seq);
    if (reply[0] === "1") call.resolve(JSON.parse(reply.slice(1)));
    else call.reject(reply.slice(1));
  });
  window.addEventListener("lumetra:event", (event) => {
    const [handler, name, id, payload] = JSON.parse(event.detail);
    const fn = callbacks.get(handler);
    if (fn) fn({ event: name, id, payload: JSON.parse(payload) });
  });
  const api = {
    invoke(command, args = {}) {
      return new Promise((resolve, reject) => {
        let text;
        try { text = JSON.stringify(args === undefined ? {} : args); } catch (error) { reject(String(error)); return; }
        const seq = nextSeq++;
        pending.set(seq, { resolve, reject });
        window.dispatchEvent(new CustomEvent("lumetra:call", {
          detail: JSON.stringify({ seq, command: String(command), args: text === undefined ? "null" : text }) }));
      });
    },
    callback(fn) { const id = nextHandler++; callbacks.set(id, fn); return id; },
    forget(id) { callbacks.delete(id); },
  };
  Object.defineProperty(window, "__LUMETRA__", { value: Object.freeze(api) });
})();)js";

}  // namespace

// Works on bytes: 0x01 becomes `\x01`, and `<` becomes `\x3c` so the text cannot form a closing
// script tag. The `\x` escapes are JavaScript but not JSON, so the result must be evaluated as
// script, not given to a JSON parser.
std::string javascript_string(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '<': out += "\\x3c"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
          out += escaped;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
          // U+2028 and U+2029 end a line in older script grammars.
          out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          // Both separators are three bytes (E2 80 A8 or A9); the loop's own increment passes the
          // third.
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The literal brings its own quotes, so the seven-character placeholder stands bare in the source.
std::string bridge_script(std::string_view key) {
  std::string source(bridge_source);
  source.replace(source.find("__KEY__"), 7, javascript_string(key));
  return source;
}

std::string_view facade_script() { return facade_source; }

}  // namespace lumetra
