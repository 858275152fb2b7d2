/*
 * Tests run_sidecar against a scripted fake sidecar. Each test writes a JSON plan of steps into a
 * temporary folder. It also writes an executable storyreel-sidecar script that execs the Python
 * fixture with the plan path. call runs the coroutine on a thread pool and blocks on its future.
 * outcome turns the result into one comparable string. Tests then check that no child process of
 * the test remains, and read the fixture's log file in the same folder to see the request, replies
 * and stdin state.
 */
#include "host/sidecar/run_sidecar.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include "host/shell/linux/process.hpp"
#include "host/sidecar/tests/test_support.hpp"

namespace storyreel::sidecar {
namespace {

using namespace storyreel::testing;
using namespace std::chrono_literals;
using nlohmann::json;

// A scripted fake sidecar placed as storyreel-sidecar in a folder of its own.
struct FakeSidecar {
  // Holds plan.json, the program, the fixture's log and any pid files; removed with the
  // FakeSidecar.
  TempDir dir;
  // The plan path is single-quoted in the script, and chmod 0755 lets run_sidecar exec it; a file
  // without the execute bit fails to start (see ReportsASidecarThatCannotStart).
  explicit FakeSidecar(const std::vector<json>& plan) {
    write_text(dir.path / "plan.json", json(plan).dump());
    auto program = dir.path / "storyreel-sidecar";
    write_text(program, std::string("#!/bin/sh\nexec ") + STORYREEL_TEST_PYTHON + " " + STORYREEL_FIXTURES +
                            "/scripted_sidecar.py '" + (dir.path / "plan.json").string() + "'\n");
    ::chmod(program.c_str(), 0755);
  }
  // Collects the log lines whose first word is kind, e.g. the line "reply {...}" with kind "reply"
  // yields "{...}".
  std::vector<std::string> log(const std::string& kind) const {
    std::vector<std::string> out;
    std::istringstream in(read_text(dir.path / "log"));
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(kind + " ")) out.push_back(line.substr(kind.size() + 1));
    return out;
  }
  // read_pid waits up to five seconds for the file to hold text and gives -1 if it never does.
  pid_t pid(const std::string& name) const { return read_pid(dir.path / name); }
};

const json kRequest = {{"action", "preview"}, {"prompt", "A short story"}};

// The pool has two threads and gets the same executor twice. The facility lives on this stack,
// which is sound because get() blocks until the coroutine finishes. dir is the folder where
// run_sidecar looks for storyreel-sidecar.
Result<json> call(const std::filesystem::path& dir, const json& request = kRequest,
                  std::chrono::milliseconds limit = 20s) {
  // Puts the fixture's fake shell first on PATH, so commands the sidecar asks for run through it.
  use_fake_shell();
  asio::thread_pool pool(2);
  shell::ProcessFacility facility;
  AppHandle app{pool.get_executor(), pool.get_executor(), &facility, dir};
  return asio::co_spawn(pool, run_sidecar(app, request, limit), asio::use_future).get();
}

// Uses the fixture's folder and the default request.
Result<json> call(const FakeSidecar& sidecar, std::chrono::milliseconds limit = 20s) {
  return call(sidecar.dir.path, kRequest, limit);
}

json out(std::string text) { return {{"out", std::move(text)}}; }
// Builds a one-member plan step, e.g. step("sleep", 0.05) gives {"sleep":0.05}.
json step(const char* name, json value) { return {{name, std::move(value)}}; }

// One string for both outcomes: compact JSON on success, else "!" + error, so an empty error text
// yields just "!".
std::string outcome(const Result<json>& r) { return r ? r->dump() : "!" + r.error(); }

struct Case {
  const char* name;
  std::vector<json> plan;
  std::string expected;  // compact JSON of the data, or "!" + the failure text
};

TEST(RunSidecar, FramesClassifiesAndJudgesTheOutput) {
  const std::string invalid0 = "!Invalid sidecar response (exit code Some(0)): ";
  const std::string mib_prefix = R"({"ok":true,"data":")";
  // Sized so the prefix (19 bytes), the padding and the closing quote and brace total exactly
  // 1048576 bytes before the line feed: 19 + 1048555 + 2. One more x makes 1048577 and fails.
  const std::string mib_pad(1048576 - mib_prefix.size() - 2, 'x');
  // Only \n ends a line: a \r stays in the line, so a lone "\r" fails to parse, and a leading BOM
  // is not removed. Any type other than run_command, even a number, makes a line a response line.
  // A second response line, a missing final line feed or a bad ok field fails with the exit code
  // shown as Some(n) or None. A valid answer wins over a later nonzero exit or kill. In the
  // several-lines case neither line alone reaches 1 MiB, yet the call still fails. Stderr beyond 1
  // MiB does not affect the result.
  const std::vector<Case> cases = {
      {"answer", {out(R"({"ok":true,"data":{"b":[1],"a":"é"}})" "\n")}, R"({"a":"é","b":[1]})"},
      {"split line", {out(R"({"ok":tr)"), step("sleep", 0.05), out("ue,\"da"), step("sleep", 0.05), out("ta\":2}\n")}, "2"},
      {"empty lines skipped", {out("\n\n" R"({"ok":true,"data":3})" "\n\n")}, "3"},
      {"CRLF", {out(R"({"ok":true,"data":4})" "\r\n")}, "4"},
      {"lone CR line", {out("\r\n"), out(R"({"ok":true,"data":5})" "\n")},
       "!Invalid sidecar message: EOF while parsing a value at line 1 column 1"},
      {"BOM", {step("outhex", "efbbbf"), out(R"({"ok":true,"data":6})" "\n")},
       "!Invalid sidecar message: expected value at line 1 column 1"},
      {"not JSON", {out("progress: 10%\n")}, "!Invalid sidecar message: expected value at line 1 column 1"},
      {"two response lines", {out(R"({"type":"progress"})" "\n" R"({"ok":true,"data":7})" "\n")},
       invalid0 + "trailing characters at line 1 column 20"},
      {"no final line feed", {out(R"({"ok":true,"data":8})")}, invalid0 + "EOF while parsing a value at line 1 column 0"},
      {"other types are response lines", {out(R"({"type":"run_command ","ok":true,"data":9})" "\n")}, "9"},
      {"numeric type is a response line", {out(R"({"type":5,"ok":true,"data":10})" "\n")}, "10"},
      {"exactly 1 MiB", {out(mib_prefix + mib_pad + "\"}\n")}, "\"" + mib_pad + "\""},
      {"1 MiB and one byte", {out(mib_prefix + mib_pad + "x\"}\n")}, "!Sidecar response exceeds 1 MiB"},
      {"1 MiB over several lines",
       {out("\"" + std::string(600000, 'x') + "\"\n"), out("\"" + std::string(1048576 - 600002 - 1, 'x') + "\"\n")},
       "!Sidecar response exceeds 1 MiB"},
      {"stderr flood", {step("errrep", json::array({"noise ", 1 << 20})), out(R"({"ok":true,"data":11})" "\n"),
                        step("errrep", json::array({"more ", 1 << 18}))},
       "11"},
      {"ok missing", {out(R"({"data":1})" "\n")}, invalid0 + "missing field `ok` at line 1 column 10"},
      {"ok a string", {out(R"({"ok":"true","data":1})" "\n")},
       invalid0 + "invalid type: string \"true\", expected a boolean at line 1 column 13"},
      {"ok twice", {out(R"({"ok":true,"ok":true,"data":1})" "\n")}, invalid0 + "duplicate field `ok` at line 1 column 16"},
      {"data null", {out(R"({"ok":true,"data":null})" "\n")}, "!Sidecar returned no data"},
      {"data missing", {out(R"({"ok":true})" "\n")}, "!Sidecar returned no data"},
      {"error missing", {out(R"({"ok":false})" "\n")}, "!AI request failed"},
      {"error null", {out(R"({"ok":false,"error":null,"data":1})" "\n")}, "!AI request failed"},
      {"error empty", {out(R"({"ok":false,"error":""})" "\n")}, "!"},
      {"error text", {out(R"({"ok":false,"error":"No sources found"})" "\n")}, "!No sources found"},
      {"exit 1 after a valid answer", {out(R"({"ok":true,"data":{}})" "\n"), step("exit", 1)}, "{}"},
      {"exit 0 after a failure", {out(R"({"ok":false,"error":"nope"})" "\n"), step("exit", 0)}, "!nope"},
      {"exit 2 without an answer", {step("exit", 2)},
       "!Invalid sidecar response (exit code Some(2)): EOF while parsing a value at line 1 column 0"},
      {"killed by a signal", {out(R"({"ok":true,"data":1})" "\n"), step("kill_self", true)}, "1"},
      {"killed without an answer", {step("kill_self", true)},
       "!Invalid sidecar response (exit code None): EOF while parsing a value at line 1 column 0"},
      {"command without id", {out(R"({"type":"run_command","command":"echo hi"})" "\n"), step("reply", true)},
       "!Invalid command request: missing field `id`"},
      {"command with a numeric id", {out(R"({"type":"run_command","id":7,"command":"echo hi"})" "\n")},
       "!Invalid command request: invalid type: integer `7`, expected a string"},
  };
  // Each case gets a fresh fixture. Every case must leave no child behind and write no reply,
  // including the two malformed commands, which fail before any reply.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSidecar sidecar(c.plan);
    EXPECT_EQ(outcome(call(sidecar)), c.expected);
    EXPECT_TRUE(remaining_children().empty());
    EXPECT_TRUE(sidecar.log("reply").empty());
  }
}

// The log must show the request as one line with members sorted by name and no spaces. Non-ASCII
// bytes stay raw, while the quote marks and newline inside the prompt are escaped.
TEST(RunSidecar, WritesTheRequestAsOneCompactSortedLine) {
  FakeSidecar sidecar(std::vector<json>{out(R"({"ok":true,"data":0})" "\n")});
  json request = {{"prompt", "  Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\xA6 \"quoted\"\n  "},
                  {"action", "preview"},
                  {"nested", {{"z", 1}, {"a", nullptr}}}};
  auto result = call(sidecar.dir.path, request);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(sidecar.log("request"),
            std::vector<std::string>{"{\"action\":\"preview\",\"nested\":{\"a\":null,\"z\":1},\"prompt\":\"  Gr\xC3\xBC\xC3\x9F"
                                     "e \xE2\x80\xA6 \\\"quoted\\\"\\n  \"}"});
}

// The second command arrives in the same chunk, with its members out of order and an extra member,
// and is still served after the first. A nonzero exit gives ok false, the exit code, the captured
// stderr and an error text using Some(3).
TEST(RunSidecar, ServesCommandsInOrderAndRepliesOnStandardInput) {
  // Two commands, the second in the same chunk as the first; the answer
  // carries the replies back so the test can read them.
  FakeSidecar sidecar({out(R"({"type":"run_command","id":"a","command":"printf one"})" "\n"
                           R"({"id":"b","command":"echo two >&2; exit 3","type":"run_command","extra":[1]})" "\n"),
                       step("reply", true), step("reply", true), step("answer_replies", true)});
  auto result = call(sidecar);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->dump(),
            R"([{"error":null,"exitCode":0,"id":"a","ok":true,"stderr":"","stdout":"one","type":"command_result"},)"
            R"j({"error":"Command exited with code Some(3)","exitCode":3,"id":"b","ok":false,"stderr":"two\n","stdout":"","type":"command_result"}])j");
  // Replies are compact lines with their members in name order.
  ASSERT_EQ(sidecar.log("reply").size(), 2u);
  EXPECT_EQ(sidecar.log("reply")[0],
            R"({"error":null,"exitCode":0,"id":"a","ok":true,"stderr":"","stdout":"one","type":"command_result"})");
  EXPECT_TRUE(remaining_children().empty());
}

// The fixture holds stdin for about a second after answering. The call must take at least that
// long, and the log shows stdin still open, so the answer is judged only after the process ends
// and the host never closes its input early.
TEST(RunSidecar, JudgesOnlyAfterTheSidecarEndsAndKeepsItsInputOpen) {
  FakeSidecar sidecar({out(R"({"ok":true,"data":"late"})" "\n"), step("wait_stdin", 1.0)});
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(call(sidecar)), R"("late")");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(sidecar.log("stdin"), std::vector<std::string>{"open"});
}

// Each case must fail with the timeout text within 10 seconds of a 1500 ms limit. The sidecar pid
// and the helper it spawned must both vanish, including when the answer was already given or a
// command is still sleeping.
TEST(RunSidecar, TimesOutAndLeavesNoProcessBehind) {
  struct TimeoutCase {
    const char* name;
    std::vector<json> plan;
  };
  const std::vector<TimeoutCase> cases = {
      {"never answers", {step("pidfile", "sidecar.pid"), step("spawn_sleeper", "helper.pid"), step("hang", true)}},
      {"answers but never ends", {step("pidfile", "sidecar.pid"), step("spawn_sleeper", "helper.pid"),
                                  out(R"({"ok":true,"data":1})" "\n"), step("hang", true)}},
      {"line without end", {step("pidfile", "sidecar.pid"), step("spawn_sleeper", "helper.pid"),
                            step("outrep", json::array({"x", 1 << 20})), step("hang", true)}},
      {"command outlives the call",
       {step("pidfile", "sidecar.pid"), step("spawn_sleeper", "helper.pid"),
        out(R"({"type":"run_command","id":"s","command":"sleep 30"})" "\n"), step("reply", true)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSidecar sidecar(c.plan);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(call(sidecar, 1500ms)), "!Sidecar request timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // No child of the test remains, which also covers the fake-shell process running sleep 30.
    EXPECT_TRUE(remaining_children().empty());
    EXPECT_TRUE(gone_soon(sidecar.pid("sidecar.pid")));
    // Helpers the sidecar started go with it.
    EXPECT_TRUE(gone_soon(sidecar.pid("helper.pid")));
  }
}

// 4 << 20 is 4194304 bytes of prompt. Writing it blocks once the pipe is full, since the script
// only sleeps, and the time limit must still end the call.
TEST(RunSidecar, ARequestTheSidecarNeverReadsCannotHoldTheCall) {
  // Far more than a pipe holds, to a sidecar that never reads its input.
  TempDir dir;
  write_text(dir.path / "storyreel-sidecar", "#!/bin/sh\nexec sleep 60\n");
  ::chmod((dir.path / "storyreel-sidecar").c_str(), 0755);
  json request = {{"action", "preview"}, {"prompt", std::string(4 << 20, 'p')}};
  // The limit is passed in explicitly because this test uses the folder overload, which takes a
  // limit after the request.
  EXPECT_EQ(outcome(call(dir.path, request, 1500ms)), "!Sidecar request timed out");
  EXPECT_TRUE(remaining_children().empty());
}

// The command sleeps half a second while the sidecar exits at once. The reply write then fails
// with the pipe's error text, and the test process itself must keep running.
TEST(RunSidecar, AReplyToASidecarThatHasGoneFailsWithTheWriteError) {
  // The command outlasts the sidecar, so its reply meets a closed pipe; the
  // host itself must survive that (no SIGPIPE).
  FakeSidecar sidecar({out(R"({"type":"run_command","id":"x","command":"sleep 0.5"})" "\n"), step("exit", 0)});
  EXPECT_EQ(outcome(call(sidecar)),
            "!Failed to write to " + (sidecar.dir.path / "storyreel-sidecar").string() + ": Broken pipe");
  EXPECT_TRUE(remaining_children().empty());
}

// A missing program reports No such file or directory. A program without the execute bit, as
// write_text leaves it, reports Permission denied.
TEST(RunSidecar, ReportsASidecarThatCannotStart) {
  TempDir empty;
  EXPECT_EQ(outcome(call(empty.path)),
            "!Failed to start " + (empty.path / "storyreel-sidecar").string() + ": No such file or directory");
  write_text(empty.path / "storyreel-sidecar", "not a program");
  EXPECT_EQ(outcome(call(empty.path)),
            "!Failed to start " + (empty.path / "storyreel-sidecar").string() + ": Permission denied");
  EXPECT_TRUE(remaining_children().empty());
}

// Covers two ways of abandoning a call: terminal cancellation, and destroying the io_context. The
// facility is declared first, so it outlives both contexts.
TEST(RunSidecar, AnAbandonedCallKillsItsSidecar) {
  use_fake_shell();
  FakeSidecar sidecar({step("pidfile", "sidecar.pid"), out(R"({"type":"run_command","id":"s","command":"sleep 30"})" "\n"),
                       step("reply", true)});
  shell::ProcessFacility facility;
  {
    // Cancelled by its caller.
    asio::io_context io;
    AppHandle app{io.get_executor(), io.get_executor(), &facility, sidecar.dir.path};
    asio::cancellation_signal cancel;
    std::optional<Result<json>> result;
    asio::co_spawn(io, run_sidecar(app, kRequest, 20s),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, Result<json> r) { result = r; }));
    // Enough time for the sidecar to start and the sleep 30 command to be running.
    io.run_for(1500ms);
    cancel.emit(asio::cancellation_type::terminal);
    // Lets the cancelled coroutine finish and report; it must complete with an error result.
    io.run_for(2s);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->has_value());
    EXPECT_TRUE(remaining_children().empty());
  }
  {
    // Dropped with its run time.
    auto io = std::make_unique<asio::io_context>();
    AppHandle app{io->get_executor(), io->get_executor(), &facility, sidecar.dir.path};
    asio::co_spawn(*io, run_sidecar(app, kRequest, 20s), asio::detached);
    io->run_for(1500ms);
    // Destroys the context while the coroutine is still suspended; this alone must still kill and
    // reap the sidecar.
    io.reset();
    EXPECT_TRUE(remaining_children().empty());
  }
}

}  // namespace
}  // namespace storyreel::sidecar
