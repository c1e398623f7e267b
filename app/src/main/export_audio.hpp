#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "engine/region.hpp"
#include "json/json_value.hpp"
#include "main/backend.hpp"
#include "precise_edit/export_request.hpp"

namespace lumetra {

/// One element of the "parts" argument: a registered source's id and a region of it.
struct ExportPart {
  std::uint64_t id = 0;
  Region region;
};

/// The arguments of `export_audio`.
struct ExportAudioArguments {
  std::string path;
  std::vector<ExportPart> parts;
  bool apply_fades = false;
};

/// Reads one part from {"id", "region"} (other members ignored) or [id, region].
std::expected<ExportPart, std::string> read_export_part(const JsonValue& value);

/// export_audio: path, parts, applyFades.
std::expected<ExportAudioArguments, std::string> read_export_audio_arguments(const JsonObject& args);

/// Checks every part against the loaded sources and turns it into a segment: the imported file when the
/// import memo records the source's id, else the loaded source itself. Holds the source-table lock and
/// then the import-memo lock while the parts are examined; touches no disk.
std::expected<ExportRequest, std::string> resolve_export_parts(Backend& backend, const ExportAudioArguments& args);

/// The blocking rendering the command hands the request to.
using ExportRenderer = std::function<std::expected<ExportResult, std::string>(const ExportRequest&)>;

/// Body of `export_audio`: resolves the parts, then renders without any backend lock held.
std::expected<ExportResult, std::string> export_audio(Backend& backend, const ExportAudioArguments& args,
                                                      const ExportRenderer& render);

}  // namespace lumetra
