#pragma once
// Narration: turns a scene's text into a WAV file with the configured voice.
#include <filesystem>
#include <string>

#include "host/core/result.hpp"
#include "sidecar/src/host_channel.hpp"
#include "sidecar/src/settings.hpp"

namespace storyreel::sidecar {

struct VoicePlan {
  std::string engine;  // flite | espeak | speech-api | piper | system
  std::string voice;   // engine-specific voice name
};

// Which engine and voice read this text under these settings.
VoicePlan choose_voice(const Settings& settings, const std::string& text);

// The PowerShell command that makes the system voice write `wav` from the
// UTF-8 text in `text_file`; both paths travel base64-encoded so no
// character of them can change what the command does.
std::string system_voice_command(const std::filesystem::path& text_file, const std::filesystem::path& wav,
                                 const std::string& voice_name);

// Writes `wav`; `scene_no` (from 1) is only for failure texts.
Result<void> speak(const Settings& settings, HostChannel& host, const std::string& text,
                   const std::filesystem::path& wav, int scene_no, int limit_s = 120);

}  // namespace storyreel::sidecar
