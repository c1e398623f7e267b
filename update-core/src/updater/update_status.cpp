#include "updater/update_status.hpp"

namespace lumetra {

std::string_view phase_text(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::Idle: return "idle";
    case UpdatePhase::Checking: return "checking";
    case UpdatePhase::Current: return "current";
    case UpdatePhase::Available: return "available";
    case UpdatePhase::Downloading: return "downloading";
    case UpdatePhase::Ready: return "ready";
    case UpdatePhase::Error: return "error";
  }
  return "error";
}

void write_manifest(JsonWriter& writer, const Manifest& manifest) {
  begin_object(writer);
  write_u64_field(writer, "schema", manifest.schema);
  write_u64_field(writer, "sequence", manifest.sequence);
  write_string_field(writer, "channel", manifest.channel);
  write_string_field(writer, "version", manifest.version);
  write_string_field(writer, "publishedAt", manifest.publishedAt);
  write_u64_field(writer, "expiresAt", manifest.expiresAt);
  write_string_field(writer, "notes", manifest.notes);
  write_u64_field(writer, "rollout", manifest.rollout);
  write_string_field(writer, "minSupportedVersion", manifest.minSupportedVersion);
  write_string_field(writer, "minUpgradeFrom", manifest.minUpgradeFrom);
  write_key(writer, "platforms");
  begin_object(writer);
  for (const auto& [platform, artifact] : manifest.platforms) {
    write_key(writer, platform);
    begin_object(writer);
    write_string_field(writer, "url", artifact.url);
    write_u64_field(writer, "bytes", artifact.bytes);
    write_string_field(writer, "sha256", artifact.sha256);
    write_string_field(writer, "signature", artifact.signature);
    end_object(writer);
  }
  end_object(writer);
  end_object(writer);
}

std::string update_status_json(const UpdateStatus& status) {
  JsonWriter writer;
  begin_object(writer);
  write_bool_field(writer, "configured", status.configured);
  write_bool_field(writer, "testSource", status.testSource);
  write_bool_field(writer, "supported", status.supported);
  write_string_field(writer, "current", status.current);
  write_string_field(writer, "phase", phase_text(status.phase));
  write_string_field(writer, "message", status.message);
  write_key(writer, "preferences");
  write_preferences(writer, status.preferences);
  write_key(writer, "release");
  if (status.release) {
    write_manifest(writer, *status.release);
  } else {
    write_null(writer);
  }
  write_u64_field(writer, "downloaded", status.downloaded);
  write_u64_field(writer, "total", status.total);
  write_bool_field(writer, "belowMinimum", status.belowMinimum);
  write_bool_field(writer, "compatible", status.compatible);
  write_key(writer, "lastResult");
  writer.out += status.lastResult ? *status.lastResult : "null";
  end_object(writer);
  return std::move(writer.out);
}

}  // namespace lumetra
