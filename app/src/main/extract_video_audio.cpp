/*
 * Takes the sound out of a video and makes it a source that can be played like an imported file.
 * Extraction, path canonicalising, fingerprinting and registration run in turn, and a failed step
 * ends the call with its error. The finished WAV is then entered in the import memo, so a later
 * import_audio of that path answers from the memo while its fingerprint still matches.
 */
#include "main/extract_video_audio.hpp"

#include "extract/extract_audio_track.hpp"
#include "files/file_fingerprint.hpp"
#include "compat/compat_stderr.hpp"
#include "process/regular_file.hpp"

namespace lumetra {
namespace {

// A check at the start, not a guard: playback started during the extraction does not stop it.
std::expected<void, std::string> refuse_while_playing(Backend& backend) {
  auto engine = backend.engine.lock();
  if (!engine) return std::unexpected(engine.error());
  // An empty slot counts as idle, so extraction also works with no output open.
  const std::optional<EngineHandle>& slot = **engine;
  if (slot && read_output_status(*slot).playing) return std::unexpected(std::string("请先停止播放，再提取视频音轨"));
  return {};
}

}  // namespace

std::expected<ImportedAudio, std::string> extract_video_audio(Backend& backend, const std::string& video_path,
                                                              const RoamingFolder& roaming) {
  if (auto idle = refuse_while_playing(backend); !idle) return std::unexpected(idle.error());
  auto data_folder = roaming();
  if (!data_folder) return std::unexpected(data_folder.error());
  auto extracted = extract_audio_track(video_path, extraction_folder(*data_folder), backend.cacheFolder);
  if (!extracted) return std::unexpected(extracted.error());

  const std::string wav_path = utf8_lossy(extracted->path.string());
  auto canonical = canonical_file_path(wav_path);
  if (!canonical) return std::unexpected(canonical.error());
  auto fingerprint = read_file_fingerprint(*canonical);
  if (!fingerprint) return std::unexpected(fingerprint.error());
  const std::string name = utf8_lossy(extracted->path.stem().string());
  if (name.empty()) return std::unexpected(extract_name_error());

  auto record = register_source(backend.sources, std::move(extracted->audio.source), name, wav_path);
  if (!record) return std::unexpected(record.error());
  // Filled in before the memo entry is made, because the memo keeps its own copy and a later
  // import answers with that copy.
  record->decoder = extracted->audio.decoder;
  record->decode_warning = extracted->audio.decode_warning;

  auto memo = backend.importMemo.lock();
  if (!memo) return std::unexpected(memo.error());
  (**memo)[*canonical] = ImportMemoEntry{*fingerprint, *record};
  // The record can be moved out only now, after the memo has copied it.
  return std::move(*record);
}

}  // namespace lumetra
