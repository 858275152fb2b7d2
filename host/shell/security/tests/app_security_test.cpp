// The security boundary in the real host (its own start-up: the four
// facilities, dispatcher, compiled-in page, window and web view). The page is driven by
// script; dialogs answer from a file (test build), opened links go to a log.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "host/config.hpp"
#include "host/shell/app.hpp"
#include "host/startup.hpp"
#include "host/shell/security/tests/temp_tree.hpp"

namespace fs = std::filesystem;
using namespace storyreel;
using nlohmann::json;
using storyreel::security::testing::read_all;
using storyreel::security::testing::TempTree;

namespace {

// One stage of the page run. drive_page calls before, then runs script in the page, and stores the
// script's JSON result (or an error text) at the same index as the step.
struct Step {
  std::string name;
  std::function<void()> before;  // runs on the main thread before the script
  std::string script;            // body of an async function; its result comes back as JSON
};

// 1x1 opaque PNG.
const std::string png(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae\x42\x60\x82",
    67);

// One second of a 440 Hz tone, 16-bit mono PCM at 8 kHz.
std::string wav() {
  // The tone fills exactly one second: samples equals rate, so 8000 samples of 2 bytes give a
  // 16000-byte data chunk.
  const std::uint32_t rate = 8000, samples = rate;
  // Little-endian encoders, low byte first, as the RIFF header needs; u16 does the same for two
  // bytes.
  auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  std::string data;
  // Each sample is the sine scaled by 8000, cast through int16 to uint16 so negative values keep
  // their two's-complement bit pattern.
  for (std::uint32_t i = 0; i < samples; ++i)
    data += u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(i * 2 * M_PI * 440 / rate))));
  // Header fields in order: the RIFF size 36 + 16000 = 16036 (everything after the first eight
  // bytes), a 16-byte fmt chunk, format 1 (PCM), 1 channel, the sample rate, a byte rate of rate *
  // 2 = 16000, block align 2 and 16 bits per sample. The data chunk with its length comes last.
  return "RIFF" + u32(36 + data.size()) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(rate) + u32(rate * 2) +
         u16(2) + u16(16) + "data" + u32(data.size()) + data;
}

// Starts the real host with hooks that run the steps one after another once the page has loaded,
// and returns one result string per finished step. A watchdog thread prints how many steps
// completed and ends the process with code 3 if the host has not returned within 1200 x 100 ms =
// 120 s. _Exit leaves at once, without destructors or atexit handlers.
std::vector<std::string> drive_page(std::vector<Step> steps) {
  std::vector<std::string> results;
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 1200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done) {
      std::fprintf(stderr, "timed out after step %zu\n", results.size());
      std::_Exit(3);
    }
  });

  // The runner holds a shared_ptr to itself, so each asynchronous script callback can still reach
  // it and start the next step after this call has returned.
  auto run = std::make_shared<std::function<void(shell::MainWindow&, std::size_t)>>();
  *run = [&results, &steps, run](shell::MainWindow& w, std::size_t i) {
    // After the last step the window is closed instead of another script being run.
    if (i == steps.size()) return w.close();
    // before runs here, ahead of the script, so anything it writes (such as the dialog answer) is
    // in place when the page calls the host.
    if (steps[i].before) steps[i].before();
    std::fprintf(stderr, "step %zu: %s\n", i, steps[i].name.c_str());
    w.run_script(steps[i].script, [&results, &w, run, i](Result<std::string> r) {
      // A failed script is stored as "ERROR: ..." text. That text is not valid JSON, so got()
      // later reports it under the step's name.
      results.push_back(r ? *r : "ERROR: " + r.error());
      (*run)(w, i + 1);
    });
  };
  bool started = false;
  shell::RunHooks hooks;
  // on_page_loaded may fire more than once. std::exchange lets only the first load start the
  // chain, so a reload cannot run the steps a second time.
  hooks.on_page_loaded = [&](shell::MainWindow& w, const std::string&) {
    if (!std::exchange(started, true)) (*run)(w, 0);
  };
  auto code = run_host(std::move(hooks));
  // Setting done before the join lets the watchdog's loop end within 100 ms.
  done = true;
  watchdog.join();
  // If run_host fails, the failing start-up step and its error are reported, but whatever results
  // were collected are still returned.
  EXPECT_TRUE(code.has_value()) << (code ? "" : code.error().step + ": " + code.error().error);
  return results;
}

// JSON-encoding the path yields a quoted, escaped string literal that can be spliced into page
// scripts, so spaces or quotes in paths cannot break them.
std::string js(const fs::path& p) { return json(p.string()).dump(); }

}  // namespace

// Runs thirteen steps in order inside the host, then checks each result. The order matters because
// dialog picks widen the scope: the writes step must see the save target refused before the save
// step picks it.
TEST(AppSecurity, PageStaysInsideItsScopes) {
  TempTree t;
  // Everything the run touches lives in this tree: temp dir, home, XDG folders.
  ::setenv("TMPDIR", t.dir("tmp").c_str(), 1);
  ::setenv("HOME", t.dir("home").c_str(), 1);
  // With the XDG variables removed, the data folder falls back under HOME, which is why app_data
  // is built as home/.local/share/<identifier>.
  for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) ::unsetenv(v);
  // The answer file starts empty. Before hooks write a path into it to pick that path, or empty it
  // to cancel.
  fs::path answer = t.file("dialog-answer", "");
  // Opened links are appended here one per line, and the check after the links step reads them
  // back.
  fs::path opened = t.root / "opened-urls";
  ::setenv("STORYREEL_TEST_DIALOG_ANSWER", answer.c_str(), 1);
  ::setenv("STORYREEL_TEST_OPENED_URLS", opened.c_str(), 1);

  // The session folder under TMPDIR/storyreel holds everything the expectations treat as inside
  // the page's scope.
  fs::path session = t.dir("tmp/storyreel/e2e-session");
  fs::path image = t.file("tmp/storyreel/e2e-session/photo.png", png);
  fs::path narration = t.file("tmp/storyreel/e2e-session/narration-1.wav", wav());
  fs::path video = session / "clip.mp4";
  fs::copy_file(STORYREEL_TEST_MP4, video);
  // A copy of the same MP4 outside the workspace, so a refusal to play it cannot come from the
  // file itself.
  fs::path outside_video = t.dir("home/Videos") / "clip.mp4";
  fs::copy_file(STORYREEL_TEST_MP4, outside_video);
  // A symbolic link inside the session that points out to that copy. Its path looks inside, but
  // its target is not.
  t.link("tmp/storyreel/e2e-session/escape.mp4", outside_video);
  fs::path documents = t.dir("home/Documents");
  fs::path outside_image = t.file("home/Documents/photo copy.png", png);
  fs::path secret = t.file("home/Documents/secret.txt", "secret");
  t.link("tmp/storyreel/e2e-session/escape.png", outside_image);
  // Not created here. The writes step expects writing it to be refused; the save step writes it
  // after the dialog picks it.
  fs::path saved = documents / "My video.mp4";
  fs::path app_data = t.root / "home/.local/share" / config::kIdentifier;
  // The web view's own data lies inside the app data folder, yet writes into it must still be
  // refused.
  fs::path webview_data = app_data / "webview";

  // Shared JavaScript put in front of every step. loads is true only when the image decodes at
  // width 1. failure turns a rejection into its message, or "resolved". play returns ["refused",
  // error code] when playback is rejected, otherwise [played past 0.5 s, rounded time after the
  // seek, width, no error], with each wait capped at 10 s. duration gives the length to one
  // decimal, or -1 on error.
  const std::string helpers = R"(
    const S = window.__STORYREEL__;
    const loads = (url) => new Promise((ok) => {
      const img = new Image();
      img.onload = () => ok(img.naturalWidth === 1);
      img.onerror = () => ok(false);
      img.src = url;
    });
    const failure = async (p) => { try { await p; return "resolved"; } catch (e) { return String(e); } };
    const play = async (path, seekTo) => {
      const v = document.createElement("video");
      v.muted = true;
      document.body.append(v);
      v.src = S.convertFileSrc(path);
      try { await v.play(); } catch (e) { return ["refused", v.error && v.error.code]; }
      const t0 = performance.now();
      while (v.currentTime < 0.5 && performance.now() - t0 < 10000) await new Promise((r) => setTimeout(r, 50));
      const played = v.currentTime >= 0.5;
      v.pause();
      const seeked = new Promise((ok) => v.addEventListener("seeked", () => ok(true), { once: true }));
      v.currentTime = seekTo;
      await Promise.race([seeked, new Promise((r) => setTimeout(r, 10000))]);
      const out = [played, Math.round(v.currentTime), v.videoWidth, v.error === null];
      v.remove();
      return out;
    };
    const duration = (path) => new Promise((ok) => {
      const a = new Audio(S.convertFileSrc(path));
      a.onloadedmetadata = () => ok(Math.round(a.duration * 10) / 10);
      a.onerror = () => ok(-1);
    });
  )";
  // Each script gets the helpers in front, so every step stands alone in the page.
  auto step = [&](std::string name, std::string body, std::function<void()> before = {}) {
    return Step{std::move(name), std::move(before), helpers + body};
  };
  // Filled during the cancel step with what the host recorded for the open dialog just before it.
  json asked_open;
  // Builds a before hook that writes p into the answer file, so the next dialog the page opens
  // returns p.
  auto answer_with = [&](const fs::path& p) { return [&answer, p] { std::ofstream(answer) << p.string(); }; };

  std::vector<Step> steps = {
      step("image in the workspace loads, the copy outside does not",
           "return [await loads(S.convertFileSrc(" + js(image) + ")), await loads(S.convertFileSrc(" +
               js(outside_image) + ")), (await fetch(S.convertFileSrc(" + js(outside_image) +
               "))).status, (await fetch(S.convertFileSrc(" + js(session / "escape.png") +
               "))).status, (await fetch(S.convertFileSrc(" + js(session / "missing.png") + "))).status];"),
      step("picking the copy in the open dialog lets it load",
           "const picked = await S.invoke('facility/dialog/open', {options: {multiple: false, directory: false,"
           " filters: [{name: 'Images', extensions: ['jpg', 'jpeg', 'png', 'webp', 'gif']}]}});"
           "return [picked, await loads(S.convertFileSrc(picked))];",
           answer_with(outside_image)),
      step("a cancelled dialog answers null",
           "return await S.invoke('facility/dialog/open', {options: {}});",
           [&] {
             // The ".asked" file describes the last dialog shown. It is read here, before this
             // step's own dialog can replace it, to keep the open dialog's options. It is parsed
             // with exceptions off, so bad text gives a discarded value instead of throwing.
             asked_open = json::parse(read_all(answer.string() + ".asked"), nullptr, false);
             // An empty answer makes the dialog come back as cancelled.
             std::ofstream(answer) << "";
           }),
      step("byte ranges of the narration",
           "const url = S.convertFileSrc(" + js(narration) + ");"
           "const one = await fetch(url, {headers: {Range: 'bytes=0-99'}});"
           "const two = await fetch(url, {headers: {Range: 'bytes=0-3,8-11'}});"
           "const body = await two.text();"
           "return [one.status, (await one.arrayBuffer()).byteLength, one.headers.get('Content-Type'),"
           " two.status, two.headers.get('Content-Type').startsWith('multipart/byteranges; boundary='),"
           " body.includes('RIFF') && body.includes('WAVE')];"),
      step("the narration decodes through fetch",
           "const bytes = await (await fetch(S.convertFileSrc(" + js(narration) + "))).arrayBuffer();"
           "const decoded = await new OfflineAudioContext(1, 8000, 8000).decodeAudioData(bytes);"
           "return Math.round(decoded.duration * 10) / 10;"),
      step("a <video> plays the workspace MP4 and seeks; an <audio> reads the narration",
           "return [await play(" + js(video) + ", 3), await duration(" + js(narration) + ")];"),
      step("a <video> outside the workspace, or linked from it, does not play",
           "return [await play(" + js(outside_video) + ", 1), await play(" + js(session / "escape.mp4") + ", 1),"
           " await play(" + js(session / "../../../home/Videos/clip.mp4") + ", 1)];"),
      step("the child-process facility is refused, whatever the operation",
           "return [await failure(S.invoke('facility/process/spawn', {program: 'sh', args: ['-c', 'touch /tmp/x']})),"
           " await failure(S.invoke('facility/process/execute', {})),"
           " await failure(S.invoke('facility/window/set_title', {title: 'x'}))];"),
      step("links: file: refused, https: opened",
           "return [await failure(S.invoke('facility/opener/open_url', {url: 'file:///etc/passwd'})),"
           " await S.invoke('facility/opener/open_url', {url: 'https://example.com/story'})];"),
      step("writes outside the scope and into the web view's data are refused",
           "const bytes = new Blob([new Uint8Array([1, 2, 3])]);"
           "const write = (p) => failure(S.post('facility/file/write_file', bytes, 'application/octet-stream', {path: p}));"
           "return [await write(" + js(saved) + "), await write(" + js(webview_data / "evil") + "),"
           " await write(" + js(session / "../../../home/Documents/x.mp4") + "),"
           " await failure(S.invoke('facility/file/read_text_file', {path: " + js(secret) + "}))];"),
      step("the app's own data folder is writable",
           "await S.invoke('facility/file/mkdir', {path: " + js(app_data / "notes") + ", options: {recursive: true}});"
           "await S.post('facility/file/write_file', new Blob(['hello']), 'application/octet-stream', {path: " +
               js(app_data / "notes/a.txt") + "});"
           "return await S.invoke('facility/file/read_text_file', {path: " + js(app_data / "notes/a.txt") + "});"),
      step("a save-dialog pick becomes writable; 50 MB go through",
           "const path = await S.invoke('facility/dialog/save', {options: {defaultPath: 'My video.mp4',"
           " title: 'Save video', filters: [{name: 'Video MP4', extensions: ['mp4']}]}});"
           "const data = new Uint8Array(50 * 1024 * 1024);"
           "for (let i = 0; i < data.length; i += 4096) data[i] = (i / 4096) & 255;"
           "const t0 = performance.now();"
           "await S.post('facility/file/write_file', new Blob([data]), 'application/octet-stream', {path});"
           "const ms = performance.now() - t0;"
           "return [path, Math.round(ms)];",
           answer_with(saved)),
      step("a wrong invoke key gets nothing",
           "const r = await fetch('storyreel://localhost/__ipc/facility/dialog/open', {method: 'POST',"
           " headers: {'X-Storyreel-Key': 'f'.repeat(64), 'Content-Type': 'application/json'}, body: '{}'});"
           "return [r.status, await r.text()];"),
  };

  auto results = drive_page(steps);
  // A shorter list means the chain stopped early; indexing past its end below would be undefined
  // behaviour, so the test stops here.
  ASSERT_EQ(results.size(), steps.size());
  auto got = [&](std::size_t i) {
    // Parsed with exceptions off, so a discarded value fails the check and prints the step's raw
    // result.
    json j = json::parse(results[i], nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << steps[i].name << ": " << results[i];
    return j;
  };
  // The message the file facility gives for any path outside its scope, naming the path as given.
  auto refusal = [](const fs::path& p) { return "Access to " + p.string() + " is not allowed"; };

  // The inside image loads and the outside copy does not. Direct fetches give 403 for the outside
  // copy and for the link out, and 404 only for a missing file inside the workspace.
  EXPECT_EQ(got(0), json({true, false, 403, 403, 404})) << steps[0].name;
  // Once the open dialog has picked the outside copy, it loads, so a pick widens the scope.
  EXPECT_EQ(got(1), json({outside_image.string(), true})) << steps[1].name;
  EXPECT_EQ(asked_open["kind"], "open");
  // The page's filters arrive unchanged. nlohmann::json keeps object keys sorted, hence
  // "extensions" before "name".
  EXPECT_EQ(asked_open["filters"], json::parse(R"([{"extensions":["jpg","jpeg","png","webp","gif"],"name":"Images"}])"));
  EXPECT_EQ(got(2), json(nullptr)) << steps[2].name;
  // Both range requests give 206: 100 bytes for 0-99, and a multipart body holding bytes 0-3
  // "RIFF" and 8-11 "WAVE" from the header written by wav().
  EXPECT_EQ(got(3), json({206, 100, "audio/wav", 206, true, true})) << steps[3].name;
  // 8000 samples at 8000 Hz decode to 1.0 s.
  EXPECT_EQ(got(4), json(1.0)) << steps[4].name;
  // The MP4 plays past 0.5 s, seeks to 3 s and is 720 pixels wide with no error; the narration
  // reads as 1.0 s.
  EXPECT_EQ(got(5), json::array({json::array({true, 3, 720, true}), 1.0})) << steps[5].name;
  json refused = json::array({"refused", 4});  // MEDIA_ERR_SRC_NOT_SUPPORTED
  // All three are refused: the outside file, the link out, and a ../ path from the session back to
  // the outside copy.
  EXPECT_EQ(got(6), json::array({refused, refused, refused})) << steps[6].name;
  // set_title gets the same refusal wording, although it is not a process operation.
  EXPECT_EQ(got(7), json({"facility/process/spawn is not allowed", "facility/process/execute is not allowed",
                          "facility/window/set_title is not allowed"}))
      << steps[7].name;
  // The file: URL is refused; the https one resolves to null.
  EXPECT_EQ(got(8), json({"Opening file:///etc/passwd is not allowed", nullptr})) << steps[8].name;
  // The log holds exactly one line, so the refused file: URL was never opened.
  EXPECT_EQ(read_all(opened), "https://example.com/story\n");
  // Before the save dialog, Documents/My video.mp4 is outside the scope. Writing it, writing into
  // the web view data, a ../ escape and reading the secret all get the same message with the path
  // as given.
  EXPECT_EQ(got(9), json({refusal(saved), refusal(webview_data / "evil"),
                          refusal(session / "../../../home/Documents/x.mp4"), refusal(secret)}))
      << steps[9].name;
  // The refused write left no file behind.
  EXPECT_FALSE(fs::exists(webview_data / "evil"));
  // mkdir, write and read under the app data folder all succeed.
  EXPECT_EQ(got(10), json("hello")) << steps[10].name;

  json save = got(11);
  // Stops before indexing if the step failed or returned something other than an array.
  ASSERT_TRUE(save.is_array()) << results[11];
  EXPECT_EQ(save[0], saved.string());
  // 50 MiB is 52428800 bytes.
  EXPECT_EQ(fs::file_size(saved), 50u * 1024 * 1024);
  std::ifstream check(saved, std::ios::binary);
  // Byte 4096 * 300 = 1228800 was set to (1228800 / 4096) & 255 = 300 & 255 = 44, so an intact
  // write reads 44 there.
  check.seekg(4096 * 300);
  EXPECT_EQ(check.get(), 300 & 255);
  // The timing is only printed, never checked.
  std::printf("50 MB write from the page: %d ms\n", save[1].get<int>());
  // The save dialog's ".asked" record carries the page's title and default file name.
  json asked = json::parse(read_all(answer.string() + ".asked"), nullptr, false);
  EXPECT_EQ(asked["kind"], "save");
  EXPECT_EQ(asked["title"], "Save video");
  EXPECT_EQ(asked["defaultPath"], "My video.mp4");

  // A made-up key of 64 'f' characters gets 403 and no dialog result.
  EXPECT_EQ(got(12), json({403, "Invalid invoke key"})) << steps[12].name;
}

