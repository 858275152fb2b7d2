#pragma once
// The sidecar's settings: a JSON file in the user's config folder, then
// STORYREEL_ environment variables on top (the host passes its environment on).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "host/core/result.hpp"

namespace storyreel::sidecar {

struct Settings {
  std::string writer = "offline";   // offline | model
  std::string model_base_url;       // an OpenAI-compatible endpoint, e.g. http://127.0.0.1:11434/v1
  std::string model_name;
  std::string model_api_key;        // never printed
  std::string research = "off";     // off | wikipedia
  std::string research_base_url = "https://en.wikipedia.org";
  std::string images = "off";       // off | openverse | wikimedia
  std::string images_base_url;      // empty: the source's public address
  std::string voice = "auto";       // auto | flite | espeak | speech-api | piper | system
  std::string voice_name;           // flite voice, espeak voice, online voice or system voice
  std::string speech_base_url;
  std::string speech_model = "tts-1";
  std::string speech_api_key;       // never printed
  std::string piper_binary = "piper";
  std::string piper_model;
  int connect_timeout_s = 10;
  int model_timeout_s = 240;
  int request_timeout_s = 30;
  long max_image_bytes = 15 * 1024 * 1024;
  std::filesystem::path file;       // where the settings came from, if anywhere
};

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
EnvLookup process_env();

// The settings file: STORYREEL_SETTINGS, else the user's config folder.
std::filesystem::path settings_path(const EnvLookup& env);

// Fails with a text naming the file (or variable) and the fault.
Result<Settings> load_settings(const EnvLookup& env);

}  // namespace storyreel::sidecar
