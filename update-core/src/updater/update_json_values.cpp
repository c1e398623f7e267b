#include "updater/update_json_values.hpp"

#include "utf8/utf8.hpp"

namespace lumetra {
namespace {

JsonMember text(std::string key, std::string value) { return {std::move(key), JsonValue{std::move(value)}}; }
JsonMember number(std::string key, std::uint64_t value) { return {std::move(key), JsonValue{value}}; }

}  // namespace

JsonValue manifest_to_json_value(const Manifest& m) {
  std::vector<JsonMember> platforms;
  for (const auto& [key, a] : m.platforms) {
    platforms.push_back({key, JsonValue{make_json_object({text("url", a.url), number("bytes", a.bytes),
                                                           text("sha256", a.sha256),
                                                           text("signature", a.signature)})}});
  }
  return JsonValue{make_json_object({
      number("schema", m.schema),
      number("sequence", m.sequence),
      text("channel", m.channel),
      text("version", m.version),
      text("publishedAt", m.publishedAt),
      number("expiresAt", m.expiresAt),
      text("notes", m.notes),
      number("rollout", m.rollout),
      text("minSupportedVersion", m.minSupportedVersion),
      text("minUpgradeFrom", m.minUpgradeFrom),
      {"platforms", JsonValue{make_json_object(std::move(platforms))}},
  })};
}

JsonValue optional_text_to_json(const std::optional<std::string>& value) {
  if (!value) return JsonValue{nullptr};
  return JsonValue{*value};
}

std::expected<JsonValue, std::string> path_to_json_text(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (!check_utf8(std::span(reinterpret_cast<const std::uint8_t*>(native.data()), native.size()))) {
    return std::unexpected(std::string("path contains invalid UTF-8 characters"));
  }
  return JsonValue{native};
}

}  // namespace lumetra
