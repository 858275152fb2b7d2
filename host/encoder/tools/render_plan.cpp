// storyreel-render-plan PLAN.json OUT.mp4 [--title TEXT] [--stats]
// Renders a RenderPlan file through the real page in the real web view (the
// same application the user runs) and writes the MP4. Needs a display; the
// scripts/render-plan wrapper starts Xvfb when there is none. With --stats it
// prints where the time and memory went.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "host/encoder/encoder_endpoints.hpp"
#include "host/shell/app.hpp"
#include "host/startup.hpp"

namespace {

using nlohmann::json;
using namespace storyreel;

// std::endl flushes the message before std::_Exit ends the process without running destructors.
// Code 2 marks usage errors.
[[noreturn]] void give_up(const std::string& text, int code = 1) {
  std::cerr << "render-plan: " << text << std::endl;
  std::_Exit(code);
}

// Each character adds 6 bits. Once 8 or more are pending, the oldest 8 become a byte, so four
// characters give three bytes. Decoding stops at the first '=' padding, and any other character
// outside the alphabet ends the process.
std::string decode_base64(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    auto value = alphabet.find(c);
    if (value == std::string::npos) give_up("the page sent a broken video");
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

// Peak resident memory (VmHWM) of a process, in MB, from /proc.
double peak_mb(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// CPU seconds (user + system) a process has used so far, from /proc.
double cpu_seconds(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may contain spaces, so parsing starts after the last ')'. The
  // + 2 skips it and the following space, landing on field 3.
  auto after_name = text.rfind(')');
  if (after_name == std::string::npos) return 0;
  std::istringstream fields(text.substr(after_name + 2));
  std::string field;
  double ticks = 0;
  // Fields 3 to 13 come before utime (14) and stime (15).
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  // utime and stime count clock ticks, and sysconf gives ticks per second.
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The web view's helper processes are our children: name, peak memory and
// CPU time of each.
std::string child_peaks() {
  std::ostringstream out;
  std::string self = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string pid = entry.path().filename();
    // Only the numeric entries of /proc are processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line, name, parent;
    while (std::getline(status, line)) {
      if (line.starts_with("Name:")) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.starts_with("PPid:")) parent = line.substr(line.find_first_not_of(" \t", 5));
    }
    // Only direct children are listed, matched by their parent PID.
    if (parent == self)
      out << "                 " << name << " " << std::fixed << std::setprecision(1) << peak_mb(pid) << " MB, "
          << cpu_seconds(pid) << " s CPU\n";
  }
  return out.str();
}

// The page renders with its own renderer; a second, draw-only pass (frames
// drawn and read back, then dropped) shows what the page side costs alone.
std::string render_script(const std::string& plan_json, const std::string& title, bool stats) {
  // The plan is pasted in as a JavaScript object literal, and the title goes through json dump so
  // it becomes an escaped string literal. The script waits up to 200 * 50 ms = 10 s for the
  // renderer hook. With stats, a second pass uses a stub encoder that discards every frame. The
  // MP4 is turned into text in 32 KiB slices so String.fromCharCode gets a bounded number of
  // arguments, then returned as base64 with both timings.
  return "const plan = " + plan_json + ";\n" + "const title = " + json(title).dump() + ";\n" +
         "const stats = " + (stats ? "true" : "false") + ";\n" + R"JS(
// The page's modules may still be starting when the load is reported.
for (let i = 0; i < 200 && !window.__storyreelRenderer; i++) await new Promise((done) => setTimeout(done, 50));
const load = window.__storyreelRenderer;
if (!load) throw new Error("This build of the page offers no renderer to tools");
const { renderVideo } = await load();
let started = performance.now();
const blob = await renderVideo(plan, { title });
const renderMs = performance.now() - started;
let drawMs = null;
if (stats) {
  const dropped = {
    async writeAudio() {}, async writeFrame() {}, async abort() {},
    async finish() { return new Blob([new Uint8Array(1)], { type: "video/mp4" }); },
  };
  const encoder = { async supported() { return true; }, async open() { return dropped; } };
  started = performance.now();
  await renderVideo(plan, { title, encoder });
  drawMs = performance.now() - started;
}
const bytes = new Uint8Array(await blob.arrayBuffer());
let text = "";
for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
return { mp4: btoa(text), renderMs, drawMs };
)JS";
}

}  // namespace

int main(int argc, char** argv) {
  std::string plan_path, out_path, title;
  bool stats = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // --title takes the next argument. Other arguments fill the plan path, then the output path,
    // and a third positional argument is a usage error with exit code 2.
    if (arg == "--title" && i + 1 < argc) title = argv[++i];
    else if (arg == "--stats") stats = true;
    else if (plan_path.empty()) plan_path = arg;
    else if (out_path.empty()) out_path = arg;
    else give_up("usage: storyreel-render-plan PLAN.json OUT.mp4 [--title TEXT] [--stats]", 2);
  }
  if (out_path.empty()) give_up("usage: storyreel-render-plan PLAN.json OUT.mp4 [--title TEXT] [--stats]", 2);

  std::ifstream plan_file(plan_path);
  if (!plan_file) give_up("cannot read " + plan_path);
  // Parsing without exceptions yields a discarded value on bad JSON, which the next line rejects.
  json plan = json::parse(plan_file, nullptr, false);
  if (plan.is_discarded() || !plan.is_object()) give_up(plan_path + " is not a JSON object");

  // Stays 1 unless a video was written. The callback sets it by reference before the window
  // closes.
  int exit_code = 1;
  bool started = false;
  auto wall_start = std::chrono::steady_clock::now();
  shell::RunHooks hooks;
  hooks.on_page_loaded = [&](shell::MainWindow& window, const std::string&) {
    // on_page_loaded fires for every page load of the window, so the flag keeps the render from
    // starting twice.
    if (started) return;
    started = true;
    window.run_script(render_script(plan.dump(), title, stats), [&](Result<std::string> result) {
      if (!result) {
        std::cerr << result.error() << std::endl;
      } else {
        json answer = json::parse(*result, nullptr, false);
        // A script error arrives as a failed Result, and a reply without mp4 is reported here.
        // Both leave the exit code at 1.
        if (answer.is_discarded() || !answer.contains("mp4")) {
          std::cerr << "render-plan: the page answered without a video" << std::endl;
        } else {
          std::string mp4 = decode_base64(answer["mp4"].get<std::string>());
          std::ofstream(out_path, std::ios::binary).write(mp4.data(), static_cast<std::streamsize>(mp4.size()));
          exit_code = 0;
          if (stats) {
            auto t = encoder::EncoderEndpoints::last_finished();
            double seconds = plan.value("durationMs", 0.0) / 1000.0;
            double render_ms = answer["renderMs"].get<double>();
            // At least 1, so the per-frame figures below never divide by zero when no frames were
            // counted.
            double frames = std::max<double>(1, static_cast<double>(t.frames));
            std::printf("video            %.2f s, %lld frames\n", seconds, static_cast<long long>(t.frames));
            // The speed is video length over render time: 10 s of video rendered in 5,000 ms
            // prints 2.00x.
            std::printf("render           %.2f s (%.2fx real time), app start to end %.2f s\n", render_ms / 1000,
                        seconds * 1000 / render_ms,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count());
            // drawMs is a number only when --stats ran the draw-only pass.
            if (answer["drawMs"].is_number())
              std::printf("page alone       %.2f s (drawing and read-back, no transfer or encoding)\n",
                          answer["drawMs"].get<double>() / 1000);
            std::printf("host per frame   conversion %.2f ms, encoding %.2f ms, muxing %.3f ms\n",
                        t.convert_ms / frames, t.encode_ms / frames, t.mux_ms / frames);
            std::printf("file size        %.2f MB\n", mp4.size() / 1e6);
            // "self" resolves under /proc to this process.
            std::printf("peak memory      host %.1f MB, %.1f s CPU (both passes)\n%s", peak_mb("self"),
                        cpu_seconds("self"), child_peaks().c_str());
          }
        }
      }
      // Flushes the printf output before closing the window, which ends the host's event loop so
      // run_host returns.
      std::fflush(nullptr);
      window.close();
    });
  };
  // The real host, started exactly as the storyreel program starts it.
  auto code = run_host(std::move(hooks));
  // A start-up failure exits 1 and names the failing step.
  if (!code) give_up(code.error().step + ": " + code.error().error);
  std::fflush(nullptr);
  // Exits with the render outcome rather than the host's own code, skipping destructors as the
  // main program does.
  std::_Exit(exit_code);
}
