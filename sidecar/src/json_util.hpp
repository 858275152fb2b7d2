#pragma once
// Reading members of JSON that came from elsewhere (a web service, a model,
// the page) without trusting their types.
#include <nlohmann/json.hpp>
#include <string>

namespace storyreel::sidecar {

inline const nlohmann::json& member(const nlohmann::json& obj, const char* key) {
  static const nlohmann::json none;
  if (!obj.is_object()) return none;
  auto it = obj.find(key);
  return it == obj.end() ? none : *it;
}

inline std::string str_of(const nlohmann::json& obj, const char* key, std::string fallback = {}) {
  const auto& v = member(obj, key);
  return v.is_string() ? v.get<std::string>() : fallback;
}

inline long long int_of(const nlohmann::json& obj, const char* key, long long fallback) {
  const auto& v = member(obj, key);
  return v.is_number_integer() ? v.get<long long>() : fallback;
}

}  // namespace storyreel::sidecar
