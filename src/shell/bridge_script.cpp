/*
 * Builds the JavaScript that links a page to the native side. bridge_script fills the template's
 * placeholders; the resulting script defines window.__QUORVANE__, whose calls are posted to the
 * ipc address, and window.__QUORVANE_EVENT__, which hands events to registered handlers.
 * event_script writes the call to that second function, so an event reaches the page only where
 * the bridge script ran before it. The label, event name and payload are written as JSON, which
 * JavaScript reads as literals.
 */
#include "shell/bridge_script.h"

#include <fmt/format.h>

namespace qv::shell {

namespace {
// Kept in one raw string: this is the whole of the native side's page code. It refuses to install
// anywhere but the top frame of the app's own origin, even if it were injected elsewhere.
constexpr std::string_view bridge_template = R"JS((function () {
  "use strict";
  if (window.top !== window || window.location.protocol !== "quorvane:" || window.__QUORVANE__) return;
  var label = @LABEL@;
  var updatesItself = @UPDATES@;
  var nextId = 1;
  var listeners = new Map();
  function post(command, request) {
    var headers = new Headers();
    var body;
    request = request || {};
    if (request.bytes !== undefined && request.bytes !== null) {
      var extra = request.headers || {};
      Object.keys(extra).forEach(function (name) { headers.set(name, String(extra[name])); });
      headers.set("@HEADER@", "bytes");
      headers.set("Content-Type", "application/octet-stream");
      body = request.bytes;
    } else {
      headers.set("@HEADER@", "json");
      headers.set("Content-Type", "application/json");
      body = JSON.stringify(request.json === undefined ? {} : request.json);
    }
    return fetch("quorvane://localhost/ipc/" + encodeURIComponent(command), {
      method: "POST", headers: headers, body: body, cache: "no-store", credentials: "same-origin"
    }).then(function (response) {
      return response.arrayBuffer().then(function (buffer) {
        return { ok: response.ok, contentType: response.headers.get("Content-Type") || "", body: buffer };
      });
    });
  }
  function shellCall(name, json) {
    return post("shell:" + name, { json: json }).then(function (response) {
      if (!response.ok) {
        var text = new TextDecoder().decode(response.body);
        try { text = JSON.parse(text); } catch (e) {}
        throw new Error(text);
      }
    });
  }
  var bridge = {
    label: label,
    updatesItself: updatesItself,
    invoke: function (command, request) { return post(String(command), request); },
    listen: function (event, handler) {
      var id = nextId++;
      listeners.set(id, { event: String(event), handler: handler });
      return id;
    },
    unlisten: function (id) { listeners.delete(id); },
    listening: function () { return listeners.size; },
    openUrl: function (url) { return shellCall("open_url", { url: String(url) }); },
    startDragging: function () { shellCall("start_dragging", {}).catch(function () {}); },
    toggleMaximize: function () { shellCall("toggle_maximize", {}).catch(function () {}); }
  };
  Object.defineProperty(window, "__QUORVANE__", { value: Object.freeze(bridge), enumerable: true });
  Object.defineProperty(window, "__QUORVANE_EVENT__", {
    value: function (event, payload) {
      Array.from(listeners.values()).forEach(function (entry) {
        if (entry.event !== event) return;
        try { entry.handler(payload); } catch (e) { console.error(e); }
      });
    }
  });
})();)JS";

std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again: "a" to "aa" turns "aba" into "aabaa". `from` must not be empty, as an empty
    // one would match forever.
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

std::string js_string(std::string_view text)
{
    // JSON supplies the quotes and escapes, and the last argument keeps the output ASCII. dump
    // throws on invalid UTF-8, so the text must be valid.
    return Json(std::string(text)).dump(-1, ' ', true);
}
}  // namespace

std::string bridge_script(std::string_view window_label, SelfUpdate self_update)
{
    // @LABEL@ stands unquoted in the template, so its quotes come from js_string.
    auto script = replace_all(std::string(bridge_template), "@LABEL@", js_string(window_label));
    script = replace_all(std::move(script), "@UPDATES@", self_update == SelfUpdate::Yes ? "true" : "false");
    // @HEADER@ stands inside quotes and occurs twice, so the name goes in bare and must hold
    // nothing that needs escaping.
    return replace_all(std::move(script), "@HEADER@", ipc_header);
}

std::string event_script(std::string_view event, const Json& payload)
{
    // The guard makes the script do nothing where the bridge did not install. Event "history" with
    // a null payload gives a call with ("history", null). Invalid UTF-8 in the payload is replaced
    // instead of throwing.
    return fmt::format("window.__QUORVANE_EVENT__ && window.__QUORVANE_EVENT__({}, {});", js_string(event),
                       payload.dump(-1, ' ', true, Json::error_handler_t::replace));
}

}  // namespace qv::shell
