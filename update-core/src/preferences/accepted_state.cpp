#include "preferences/accepted_state.hpp"

#include <algorithm>

namespace lumetra {

std::string accepted_state_text(const Preferences& preferences) {
  JsonWriter writer{.out = {}, .pretty = true, .has_member = {}};
  begin_object(writer);
  write_installation_fields(writer, preferences);
  end_object(writer);
  return std::move(writer.out);
}

std::optional<Preferences> read_accepted_state(std::string_view text) {
  // A record without the key would get a fresh identifier from the reader's defaults: not a kept one.
  if (text.find("\"installation\"") == std::string_view::npos) return std::nullopt;
  auto read = read_update_preferences(text);
  if (!read || read->installation.empty()) return std::nullopt;
  return std::move(*read);
}

Preferences with_accepted_state(Preferences preferences, const Preferences& kept, bool own_installation_read) {
  for (const auto& [channel, sequence] : kept.highest) {
    auto& floor = preferences.highest[channel];
    floor = std::max(floor, sequence);
  }
  if (!own_installation_read) preferences.installation = kept.installation;
  return preferences;
}

}  // namespace lumetra
