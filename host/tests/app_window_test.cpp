// Starts the real host (builder, facilities, dispatcher, compiled-in page,
// window and web view) and drives the page from inside: a command round
// trip, refused calls, binary bodies, and the bridge's absence elsewhere.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "host/shell/app.hpp"
#include "host/startup.hpp"

using namespace storyreel;
using nlohmann::json;

namespace {

struct Step {
  std::string script;  // body of an async function; its result comes back as JSON
  json expected;
};

struct Outcome {
  std::vector<std::string> results;  // one JSON text (or "ERROR: ...") per step
  std::string first_url;
  bool timed_out = false;
};

Outcome drive_page(std::vector<Step> on_app_page, std::vector<Step> on_foreign_page) {
  // A binary endpoint like the encoder's: raw bytes in, raw bytes out.
  auto echo_encoder = [](shell::IpcRegistry& ipc, AppHandle&) {
    ipc.add_prefix("test/", [](std::string, shell::Request r) -> asio::awaitable<shell::Response> {
      shell::Bytes reversed(r.body.rbegin(), r.body.rend());
      co_return shell::Response::bytes(200, "application/octet-stream", reversed);
    });
  };

  Outcome out;
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done) {
      out.timed_out = true;
      shell::post_to_main([&] { std::_Exit(3); });
    }
  });

  // Runs the steps one after another, then calls next.
  auto run_steps = std::make_shared<std::function<void(shell::MainWindow&, std::vector<Step>, std::size_t,
                                                       std::function<void()>)>>();
  *run_steps = [&out, run_steps](shell::MainWindow& w, std::vector<Step> steps, std::size_t i,
                                  std::function<void()> next) {
    if (i == steps.size()) return next();
    std::string script = steps[i].script;
    w.run_script(script, [&out, &w, run_steps, steps, i, next](Result<std::string> r) {
      out.results.push_back(r ? *r : "ERROR: " + r.error());
      (*run_steps)(w, steps, i + 1, next);
    });
  };

  int loads = 0;
  shell::RunHooks hooks;
  hooks.on_page_loaded = [&](shell::MainWindow& w, const std::string& url) {
    if (++loads == 1) {
      out.first_url = url;
      (*run_steps)(w, on_app_page, 0, [&w] { w.load("data:text/html,<p>elsewhere</p>"); });
    } else if (loads == 2) {
      (*run_steps)(w, on_foreign_page, 0, [&w] { w.close(); });
    }
  };
  auto code = run_host(hooks, echo_encoder);
  done = true;
  watchdog.join();
  EXPECT_TRUE(code.has_value()) << (code ? "" : code.error().step + ": " + code.error().error);
  return out;
}

}  // namespace

TEST(AppWindow, PageRoundTripAndRefusals) {
  std::vector<Step> app_page = {
      {R"(
        for (let i = 0; i < 100 && !document.getElementById("root")?.childElementCount; i++)
          await new Promise((r) => setTimeout(r, 50));
        return [document.title, document.getElementById("root").childElementCount > 0];
      )",
       json::array({"Storyreel", true})},
      // The page calls a host command and shows the answer.
      {R"(
        const out = document.createElement("output");
        out.id = "roundtrip";
        document.body.append(out);
        const value = await window.__STORYREEL__.invoke("cleanup_session", { sessionId: "roundtrip-check" });
        out.textContent = "ok: " + JSON.stringify(value);
        return document.getElementById("roundtrip").textContent;
      )",
       "ok: null"},
      {R"(try { await window.__STORYREEL__.invoke("nope", {}); return "resolved"; } catch (e) { return e; })",
       "Command nope not found"},
      {R"(try { await window.__STORYREEL__.invoke("Cleanup_session", {}); return "resolved"; } catch (e) { return e; })",
       "Command Cleanup_session not found"},
      {R"(try { await window.__STORYREEL__.invoke("cleanup_session", {}); return "resolved"; } catch (e) { return e; })",
       "Command cleanup_session is missing the argument sessionId"},
      {R"(try { await window.__STORYREEL__.invoke("cleanup_session", { sessionId: "a/b" }); return "resolved"; }
          catch (e) { return e; })",
       "Invalid session ID"},
      // Without the key (and with a made-up one) the host refuses.
      {R"(
        const call = async (headers) => {
          const r = await fetch("storyreel://localhost/__ipc/cleanup_session",
                                { method: "POST", headers, body: '{"sessionId":"x"}' });
          return [r.status, await r.text()];
        };
        return [await call({}), await call({ "X-Storyreel-Key": "0".repeat(64) })];
      )",
       json::array({json::array({403, "Invalid invoke key"}), json::array({403, "Invalid invoke key"})})},
      // Binary body with a custom header, binary answer.
      {R"(
        const res = await window.__STORYREEL__.post("test/echo", new Uint8Array([0, 1, 2, 255]),
                                                    "application/octet-stream", { session: "s 1" });
        return [res.status, Array.from(new Uint8Array(await res.arrayBuffer()))];
      )",
       json::array({200, json::array({255, 2, 1, 0})})},
      // The bridge cannot be replaced and does not show its key.
      {R"(
        try { window.__STORYREEL__ = {}; } catch (e) {}
        return [typeof window.__STORYREEL__.invoke, Object.isFrozen(window.__STORYREEL__),
                JSON.stringify(window.__STORYREEL__), window.__STORYREEL__.convertFileSrc("/tmp/a b.png")];
      )",
       json::array({"function", true, "{}", "asset://localhost/%2Ftmp%2Fa%20b.png"})},
  };
  std::vector<Step> foreign_page = {
      {"return typeof window.__STORYREEL__;", "undefined"},
  };

  Outcome out = drive_page(app_page, foreign_page);
  ASSERT_FALSE(out.timed_out);
  EXPECT_EQ(out.first_url, "storyreel://localhost/");
  std::vector<Step> all = app_page;
  all.insert(all.end(), foreign_page.begin(), foreign_page.end());
  ASSERT_EQ(out.results.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    json got = json::parse(out.results[i], nullptr, false);
    EXPECT_EQ(got, all[i].expected) << "step " << i << ": " << out.results[i];
  }
}
