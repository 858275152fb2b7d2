#include "host/shell/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace storyreel::shell {

namespace {
// Each '/'-separated part of a name is encoded on its own, so a name like "facility/file/x" keeps
// its path separators. invoke sends {} when args is undefined and returns null for an empty
// answer. The bridge object is frozen and its property is neither writable nor configurable, so
// page code cannot swap it out.
constexpr std::string_view kTemplate = R"JS((() => {
  "use strict";
  if (window.__STORYREEL__ || window.location.origin !== __ORIGIN__) return;
  const key = __KEY__;
  const base = "storyreel://localhost/__ipc/";
  const nativeFetch = window.fetch.bind(window);
  const urlFor = (name, query) => {
    let url = base + String(name).split("/").map(encodeURIComponent).join("/");
    if (query && Object.keys(query).length) url += "?" + new URLSearchParams(query).toString();
    return url;
  };
  async function post(name, body, contentType, query) {
    // WebKitGTK crashes the host when it hands over a Blob-backed request
    // body to a scheme handler; plain bytes travel safely.
    if (body instanceof Blob) body = await body.arrayBuffer();
    const headers = { "X-Storyreel-Key": key };
    if (contentType) headers["Content-Type"] = contentType;
    let res;
    try {
      res = await nativeFetch(urlFor(name, query), { method: "POST", headers, body });
    } catch (e) {
      throw "The host did not answer: " + String(e && e.message ? e.message : e);
    }
    if (res.ok) return res;
    const text = await res.text().catch(() => "");
    throw text || "The host refused the call (" + res.status + ")";
  }
  async function invoke(name, args) {
    const res = await post(name, JSON.stringify(args === undefined ? {} : args), "application/json");
    const text = await res.text();
    return text === "" ? null : JSON.parse(text);
  }
  const convertFileSrc = (path) => "asset://localhost/" + encodeURIComponent(String(path));
  Object.defineProperty(window, "__STORYREEL__", {
    value: Object.freeze({ invoke, post, convertFileSrc }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
)JS";

// The search resumes just past the inserted text, so a replacement that itself contains the
// placeholder is not replaced again.
void replace_all(std::string& s, std::string_view from, const std::string& to) {
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}
}  // namespace

std::string bridge_script(std::string_view invoke_key, std::string_view page_origin) {
  std::string script(kTemplate);
  // JSON string literals are valid JavaScript string literals.
  replace_all(script, "__KEY__", nlohmann::json(std::string(invoke_key)).dump());
  replace_all(script, "__ORIGIN__", nlohmann::json(std::string(page_origin)).dump());
  return script;
}

}  // namespace storyreel::shell
