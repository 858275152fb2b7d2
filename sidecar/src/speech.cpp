/*
 * Turns one scene's narration into a WAV file with the engine chosen from the settings. speak
 * strips links and extra spacing, asks choose_voice for an engine and voice, and deletes any old
 * WAV. It then either posts the text to an online speech service or, for every other engine,
 * writes it to a .txt beside the WAV for a local program run through run_program or a PowerShell
 * command the host runs. Each successful path ends in check_wav, so success means a readable WAV
 * with at least one frame.
 */
#include "sidecar/src/speech.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

#include "sidecar/src/http.hpp"
#include "sidecar/src/process.hpp"
#include "sidecar/src/text.hpp"
#include "sidecar/src/wav.hpp"

namespace storyreel::sidecar {
namespace {

// Maps a guessed language code to an espeak-ng voice where the two differ; other codes pass
// through unchanged.
std::string espeak_voice_for(const std::string& lang) {
  if (lang == "en") return "en-us";
  if (lang == "zh") return "cmn";
  if (lang == "fr") return "fr-fr";
  if (lang == "pt") return "pt-br";
  return lang;
}

bool is_flite_voice(const std::string& v) {
  return v == "slt" || v == "kal" || v == "kal16" || v == "awb" || v == "rms" || v == "awb_time";
}

// Only plain voice names: flite would also load voices from a path or a web
// address given in the same argument.
bool is_plain_name(const std::string& v) {
  // Rejects empty, overlong and dash-led names, which would read as options, allows only letters,
  // digits and - _ + ., and refuses ".." so no parent path can be formed.
  if (v.empty() || v.size() > 64 || v.front() == '-') return false;
  for (unsigned char c : v)
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '+' && c != '.') return false;
  return v.find("..") == std::string::npos;
}

// Base64 with = padding: full 3-byte groups first, then one leftover byte gives two characters and
// ==, two leftover bytes give three characters and =.
std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8 |
                 static_cast<unsigned char>(in[i + 2]);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8;
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

std::string b64_expr(const std::string& s) {
  // The encoded text holds only base64 characters, none of which can end the single-quoted literal
  // it sits in.
  return "[Text.Encoding]::UTF8.GetString([Convert]::FromBase64String('" + base64(s) + "'))";
}

Result<void> check_wav(const std::filesystem::path& wav, const std::string& voice, int scene_no) {
  auto info = read_wav_info(wav);
  // A file that cannot be read as WAV and one with no frames are both reported as no audio.
  if (!info || info->frames == 0)
    return fail("The " + voice + " voice wrote no audio for scene " + std::to_string(scene_no) +
                "; choose another voice in settings");
  return {};
}

Result<void> write_text(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text << '\n';
  if (!out) return fail("The narration text could not be saved in the session folder; check the free disk space");
  return {};
}

Result<void> run_local(const std::vector<std::string>& argv, const std::string& voice, int scene_no, int limit_s,
                       const std::filesystem::path& stdin_file = {}) {
  auto run = run_program(argv, std::chrono::seconds(limit_s), stdin_file);
  std::string n = std::to_string(scene_no);
  if (!run) {
    // run_program reports an overrun only through this exact error text.
    if (run.error() == "timed out")
      return fail("The " + voice + " voice took too long for scene " + n + "; shorten the narration or choose another voice");
    return fail("The " + voice + " voice could not be started (" + run.error() +
                "); install it or choose another voice in settings");
  }
  if (run->exit_code != 0)
    return fail("The " + voice + " voice failed on scene " + n + " (exit code " + std::to_string(run->exit_code) +
                "); choose another voice in settings");
  return {};
}

struct OnlineFailure {
  std::string text;
  bool transient = false;  // worth one more try
};

std::expected<void, OnlineFailure> speak_online_once(const Settings& s, const std::string& text,
                                                     const std::filesystem::path& wav, int scene_no, int limit_s) {
  // Shadows storyreel::fail inside this function so each failure carries the transient flag, which
  // is false unless passed.
  auto fail = [](std::string t, bool transient = false) { return std::unexpected(OnlineFailure{std::move(t), transient}); };
  if (s.speech_base_url.empty())
    return fail("Set speechBaseUrl in settings to use an online voice, or choose an offline voice");
  HttpRequest req;
  req.method = "POST";
  req.url = join_url(s.speech_base_url, "/audio/speech");
  req.headers = {"Content-Type: application/json"};
  if (!s.speech_api_key.empty()) req.headers.push_back("Authorization: Bearer " + s.speech_api_key);
  req.body = compact({{"model", s.speech_model},
                      {"input", text},
                      {"voice", s.voice_name.empty() ? "alloy" : s.voice_name},
                      {"response_format", "wav"}});
  req.connect_timeout_s = s.connect_timeout_s;
  // At least 60 seconds but never beyond the caller's limit: request 30 and limit 120 give 60;
  // limit 45 gives 45.
  req.total_timeout_s = std::min(std::max(s.request_timeout_s, 60), limit_s);
  req.max_bytes = 64 * 1024 * 1024;
  auto origin = url_origin(s.speech_base_url);
  auto resp = http_fetch(req);
  std::string n = std::to_string(scene_no);
  if (!resp) {
    if (resp.error().fault == HttpFault::timeout)
      return fail("The speech service at " + origin + " did not answer in time; try again or choose an offline voice", true);
    return fail("The speech service at " + origin + " cannot be reached; check speechBaseUrl in settings or choose an offline voice",
                resp.error().fault != HttpFault::bad_scheme);
  }
  // A refused key is never transient.
  if (resp->status == 401 || resp->status == 403)
    return fail("The speech service at " + origin + " refused the key; check speechApiKey in settings");
  if (resp->status != 200)
    return fail("The speech service at " + origin + " answered with error " + std::to_string(resp->status) +
                    " for scene " + n + "; try again or choose an offline voice",
                resp->status >= 500 || resp->status == 429);
  // The body is checked as WAV before anything is written, so a rejected answer leaves no file
  // behind.
  if (!parse_wav_info(resp->body))
    return fail("The speech service at " + origin + " sent audio that is not WAV; choose another model or an offline voice");
  std::ofstream out(wav, std::ios::binary | std::ios::trunc);
  out << resp->body;
  if (!out) return fail("The narration could not be saved in the session folder; check the free disk space");
  return {};
}

// A busy or briefly unreachable service gets one more chance.
Result<void> speak_online(const Settings& s, const std::string& text, const std::filesystem::path& wav, int scene_no,
                          int limit_s) {
  auto started = std::chrono::steady_clock::now();
  auto first = speak_online_once(s, text, wav, scene_no, limit_s);
  if (first) return {};
  auto spent = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  // No second try when the fault is lasting or half the limit is gone: with a 120 s limit, a first
  // attempt that took 60 s ends here.
  if (!first.error().transient || spent * 2 >= limit_s) return storyreel::fail(first.error().text);
  // The retry's limit is what remains of limit_s after the first attempt.
  auto second = speak_online_once(s, text, wav, scene_no, static_cast<int>(limit_s - spent));
  if (second) return {};
  return storyreel::fail(second.error().text);
}

}  // namespace

VoicePlan choose_voice(const Settings& s, const std::string& text) {
  std::string engine = s.voice;
  std::string lang = guess_language(text);
  if (engine == "auto") {
#ifdef _WIN32
    engine = "system";
#else
    // flite's voices are English only; espeak-ng speaks the rest.
    engine = (lang == "en" && !find_program("flite").empty()) ? "flite" : "espeak";
#endif
  }
  std::string voice = s.voice_name;
  // flite only gets one of its built-in voice names; anything else becomes slt.
  if (engine == "flite" && !is_flite_voice(voice)) voice = "slt";
  // The voice name is used for espeak only when espeak was chosen explicitly and the name is
  // plain; under auto the language decides, so French text gives fr-fr.
  if (engine == "espeak" && (voice.empty() || !is_plain_name(voice) || s.voice != "espeak")) voice = espeak_voice_for(lang);
  return {engine, voice};
}

std::string system_voice_command(const std::filesystem::path& text_file, const std::filesystem::path& wav,
                                 const std::string& voice_name) {
  std::string cmd =
      "$ErrorActionPreference='Stop';Add-Type -AssemblyName System.Speech;"
      "$s=New-Object System.Speech.Synthesis.SpeechSynthesizer;";
  // A voice is selected only when named; otherwise the synthesizer's default speaks.
  if (!voice_name.empty()) cmd += "$s.SelectVoice(" + b64_expr(voice_name) + ");";
  cmd += "$t=[IO.File]::ReadAllText(" + b64_expr(text_file.string()) + ",[Text.Encoding]::UTF8);";
  cmd += "$s.SetOutputToWaveFile(" + b64_expr(wav.string()) + ");$s.Speak($t);$s.Dispose()";
  return cmd;
}

Result<void> speak(const Settings& s, HostChannel& host, const std::string& raw_text,
                   const std::filesystem::path& wav, int scene_no, int limit_s) {
  std::string text = collapse_spaces(strip_links(raw_text));
  // Narration made only of links is empty after stripping and is refused before any engine runs.
  if (text.empty())
    return fail("The narration of scene " + std::to_string(scene_no) + " is only a web address; write what it should say");
  VoicePlan plan = choose_voice(s, text);
  std::error_code ec;
  // The old WAV goes first so check_wav cannot accept audio left by an earlier run.
  std::filesystem::remove(wav, ec);
  // The text reaches local engines through a file next to the WAV: flite, espeak-ng and the system
  // voice read it by path, while piper gets it as standard input.
  auto text_file = std::filesystem::path(wav).replace_extension(".txt");
  Result<void> done;
  if (plan.engine == "speech-api") {
    done = speak_online(s, text, wav, scene_no, limit_s);
  } else {
    if (auto w = write_text(text_file, text); !w) return w;
    if (plan.engine == "flite") {
      done = run_local({"flite", "-voice", plan.voice, "-f", text_file.string(), "-o", wav.string()}, "flite", scene_no, limit_s);
    } else if (plan.engine == "espeak") {
      if (find_program("espeak-ng").empty())
        done = fail("No offline voice is installed; install espeak-ng or flite, or choose another voice in settings");
      else
        done = run_local({"espeak-ng", "-v", plan.voice, "-s", "165", "-w", wav.string(), "-f", text_file.string()},
                         "espeak-ng", scene_no, limit_s);
    } else if (plan.engine == "piper") {
      if (s.piper_model.empty())
        done = fail("Set piperModel in settings to the voice model file, or choose another voice");
      else
        done = run_local({s.piper_binary, "--model", s.piper_model, "--output_file", wav.string()}, "Piper",
                         scene_no, limit_s, text_file);
    } else if (plan.engine == "system") {
      // The host runs the PowerShell command, not this process; a missing reply and a failed
      // command are reported differently.
      auto r = host.run_command(system_voice_command(text_file, wav, s.voice_name));
      if (!r) done = fail("The app stopped answering while the system voice read scene " + std::to_string(scene_no) + "; try again");
      else if (!r->ok)
        done = fail("The system voice failed on scene " + std::to_string(scene_no) + " (" + r->error +
                    "); choose another voice in settings");
    } else {
      done = fail("Unknown voice \"" + plan.engine + "\" in settings; choose auto, flite, espeak, speech-api, piper or system");
    }
    // Removed after every local engine, whether it succeeded or not.
    std::filesystem::remove(text_file, ec);
  }
  if (!done) return done;
  // Online audio is called "online" in the message rather than by engine name.
  return check_wav(wav, plan.engine == "speech-api" ? "online" : plan.engine, scene_no);
}

}  // namespace storyreel::sidecar
