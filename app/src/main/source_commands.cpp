/*
 * Each body finds the Backend, hands the work to a function declared elsewhere and turns its
 * result into JSON text. The first step that fails ends the body, and its error text becomes the
 * reply. Where a command takes arguments they are read first, so a bad argument is reported before
 * the Backend is looked up.
 */
#include "main/source_commands.hpp"

#include "files/app_folders.hpp"
#include "main/command_arguments.hpp"
#include "main/diagnostic_audio.hpp"
#include "main/export_audio.hpp"
#include "main/extract_video_audio.hpp"
#include "precise_edit/render_export.hpp"

namespace lumetra {

CommandReply extract_video_audio_command(AppState& state, const JsonObject& args) {
  auto path = read_string_argument(args, "extract_video_audio", "path");
  if (!path) return std::unexpected(path.error());
  auto backend = backend_of(state, "extract_video_audio");
  if (!backend) return std::unexpected(backend.error());
  // The folder lookup is passed as a function, not called here, so this body has no folder error
  // of its own to handle.
  auto record = extract_video_audio(**backend, *path, roaming_data_folder);
  if (!record) return std::unexpected(record.error());
  return imported_audio_json(*record);
}

CommandReply export_audio_command(AppState& state, const JsonObject& args) {
  auto read = read_export_audio_arguments(args);
  if (!read) return std::unexpected(read.error());
  auto backend = backend_of(state, "export_audio");
  if (!backend) return std::unexpected(backend.error());
  auto result = export_audio(**backend, *read, render_export);
  if (!result) return std::unexpected(result.error());
  return export_result_json(*result);
}

CommandReply diagnostic_audio_command(AppState& state, const JsonObject&) {
  auto backend = backend_of(state, "diagnostic_audio");
  if (!backend) return std::unexpected(backend.error());
  auto records = diagnostic_audio((*backend)->sources);
  if (!records) return std::unexpected(records.error());
  std::string out = "[";
  for (const ImportedAudio& record : *records) {
    // The opening bracket alone has size 1, so the first record gets no comma, and no records give
    // "[]".
    if (out.size() > 1) out += ',';
    out += imported_audio_json(record);
  }
  return out + "]";
}

}  // namespace lumetra
