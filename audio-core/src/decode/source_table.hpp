#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decode/waveform_peaks.hpp"
#include "source/decoded_source.hpp"
#include "sync/poisonable_mutex.hpp"

namespace lumetra {

/// The registered sources of a run, by id. Entries are only ever added.
struct SourceTable {
  using Sources = std::map<std::uint64_t, std::shared_ptr<const DecodedSource>>;

  PoisonableMutex<Sources> sources;
  std::atomic<std::uint64_t> next_id{1};
};

/// The record of one registered source that the interface receives.
struct ImportedAudio {
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::string> path;  // absent for generated sources; written null
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint64_t frames = 0;
  std::vector<PeakPair> peaks;
  std::optional<std::string> decoder;         // left out of the JSON when absent
  std::optional<std::string> decode_warning;  // left out of the JSON when absent

  friend bool operator==(const ImportedAudio&, const ImportedAudio&) = default;
};

/// Total bytes of in-memory sources the table accepts (mapped sources never count).
inline constexpr std::uint64_t kMemorySourceBudget = 67'108'864;

/// Stores the source under the next id and returns its record without decoder or warning.
/// Takes the table lock for the whole registration. Failure: the poisoned-lock text, or
/// "通路测试音已添加，请使用现有测试音" when in-memory sources would exceed 64 MiB (no id used).
std::expected<ImportedAudio, std::string> register_source(SourceTable& table, DecodedSource source, std::string name,
                                                          std::optional<std::string> path);

/// The record as compact JSON, keys in their fixed order.
std::string imported_audio_json(const ImportedAudio& record);

}  // namespace lumetra
