/*
 * Takes an `export_audio` call from JSON to the renderer. The arguments become a list of parts,
 * each a source id with a region; `resolve_export_parts` checks them against the registered
 * sources and builds one `ExportRequest`, which `export_audio` hands to the renderer it was given.
 * The first part that fails refuses the whole export before rendering begins.
 */
#include "main/export_audio.hpp"

#include "json/command_args.hpp"
#include "json/json_messages.hpp"
#include "json/json_value_readers.hpp"
#include "main/read_region.hpp"

namespace lumetra {
namespace {

constexpr const char* kPartRecord = "struct ExportPart";

std::expected<ExportPart, std::string> read_part_fields(const JsonValue& id, const JsonValue& region) {
  auto read_id = read_u64_value(id);
  if (!read_id) return std::unexpected(read_id.error());
  auto read = read_region(region);
  if (!read) return std::unexpected(read.error());
  return ExportPart{.id = *read_id, .region = *read};
}

// Keeps the parts in the order sent. An empty array is not an error here and leads to a request
// without segments.
std::expected<std::vector<ExportPart>, std::string> read_parts_value(const JsonValue& value) {
  const auto* items = std::get_if<JsonArray>(&value.data);
  if (!items) return std::unexpected(invalid_type(describe_json_value(value), "a sequence"));
  std::vector<ExportPart> parts;
  parts.reserve(items->size());
  for (const JsonValue& item : *items) {
    auto part = read_export_part(item);
    if (!part) return std::unexpected(part.error());
    parts.push_back(*part);
  }
  return parts;
}

}  // namespace

// Accepts a part in two shapes: an array of exactly two elements, id then region, or an object
// with those members. An array of one or three elements is refused by its length.
std::expected<ExportPart, std::string> read_export_part(const JsonValue& value) {
  if (const auto* items = std::get_if<JsonArray>(&value.data)) {
    if (items->size() < 2) return std::unexpected(invalid_length(items->size(), "struct ExportPart with 2 elements"));
    if (items->size() > 2) return std::unexpected(invalid_length(items->size(), "fewer elements in array"));
    return read_part_fields((*items)[0], (*items)[1]);
  }
  if (const auto* members = std::get_if<JsonObject>(&value.data)) {
    const JsonValue* id = find_member(*members, "id");
    const JsonValue* region = find_member(*members, "region");
    // Presence is checked before either value is read, so an object with an unreadable id and no
    // region is refused for the missing region.
    if (!id) return std::unexpected(missing_field("id"));
    if (!region) return std::unexpected(missing_field("region"));
    return read_part_fields(*id, *region);
  }
  return std::unexpected(invalid_type(describe_json_value(value), kPartRecord));
}

std::expected<ExportAudioArguments, std::string> read_export_audio_arguments(const JsonObject& args) {
  constexpr std::string_view command = "export_audio";
  auto path = read_arg(args, command, "path", read_string_value);
  if (!path) return std::unexpected(path.error());
  auto parts = read_arg(args, command, "parts", read_parts_value);
  if (!parts) return std::unexpected(parts.error());
  auto fades = read_arg(args, command, "applyFades", read_bool_value);
  if (!fades) return std::unexpected(fades.error());
  return ExportAudioArguments{.path = std::move(*path), .parts = std::move(*parts), .apply_fades = *fades};
}

std::expected<ExportRequest, std::string> resolve_export_parts(Backend& backend, const ExportAudioArguments& args) {
  // The source table is locked before the import memo, as `Backend` demands; the opposite order
  // could deadlock with another taker. Both locks last until the return, so all parts are resolved
  // against one unchanged state.
  auto sources = backend.sources.sources.lock();
  if (!sources) return std::unexpected(sources.error());
  auto memo = backend.importMemo.lock();
  if (!memo) return std::unexpected(memo.error());

  ExportRequest request{.fingerprints = {}, .output_path = args.path, .segments = {}, .apply_fades = args.apply_fades};
  request.segments.reserve(args.parts.size());
  for (const ExportPart& part : args.parts) {
    auto found = (*sources)->find(part.id);
    if (found == (*sources)->end()) return std::unexpected(std::string("导出源尚未加载"));
    // The region is checked against the registered source's frame count, even when the segment is
    // switched to its file below.
    if (!region_is_valid(part.region, found->second->frames())) {
      return std::unexpected(std::string("Invalid IN/OUT or fade length (OUT is exclusive)"));
    }
    ExportSegment segment{.source = {ExportSource::Loaded{found->second}},
                          .start = part.region.start,
                          .end = part.region.end,
                          .fade_in = part.region.fadeIn,
                          .fade_out = part.region.fadeOut};
    // A file imported again answers under a newer id; the older source is then rendered from its samples.
    for (const auto& [file, entry] : **memo) {
      if (entry.record.id != part.id) continue;
      segment.source = ExportSource{ExportSource::File{file}};
      // Only segments read from a file add a fingerprint, and two parts of one file add two, so
      // this list does not run parallel to `segments`.
      request.fingerprints.emplace_back(file, entry.fingerprint);
      break;
    }
    request.segments.push_back(std::move(segment));
  }
  return request;
}

std::expected<ExportResult, std::string> export_audio(Backend& backend, const ExportAudioArguments& args,
                                                      const ExportRenderer& render) {
  auto request = resolve_export_parts(backend, args);
  if (!request) return std::unexpected(request.error());
  // Both locks were released when the resolving returned, so a long render does not block imports
  // or other users of the source table.
  return render(*request);
}

}  // namespace lumetra
