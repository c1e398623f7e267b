/*
 * Admits decoded audio into the shared table and turns the resulting record into JSON.
 * Registration holds the table lock from the budget check through the insertion, so two callers
 * cannot both fit into the same remaining space. The record is a separate copy of the facts a
 * client needs, and the table keeps the samples behind a shared pointer to const.
 */
#include "decode/source_table.hpp"

#include "decode/audio_cache_file.hpp"
#include "json/json_writer.hpp"

namespace lumetra {
namespace {

// Charges capacity, not size, because spare room occupies memory too, at 4 bytes a sample. A
// source with another kind of owner costs 0.
std::uint64_t reserved_bytes(const DecodedSource& source) {
  const auto* memory = std::get_if<SampleStore::Memory>(&source.samples.owner);
  return memory ? std::uint64_t{4} * memory->capacity() : 0;
}

}  // namespace

std::expected<ImportedAudio, std::string> register_source(SourceTable& table, DecodedSource source, std::string name,
                                                          std::optional<std::string> path) {
  auto sources = table.sources.lock();
  if (!sources) return std::unexpected(sources.error());
  const auto* mapped = std::get_if<SampleStore::Mapped>(&source.samples.owner);
  if (!mapped) {
    std::uint64_t total = reserved_bytes(source);
    for (const auto& [id, kept] : **sources) total += reserved_bytes(*kept);
    // The new source is already in the total, and exactly 67,108,864 bytes still passes: that is
    // 16,777,216 samples of capacity.
    if (total > kMemorySourceBudget) return std::unexpected(std::string("通路测试音已添加，请使用现有测试音"));
  }
  const std::uint64_t id = table.next_id.fetch_add(1);
  // Built before the source is moved into the table: `mapped` points into `source`, and the peaks
  // and frame count are read from it here.
  ImportedAudio record{
      .id = id,
      .name = std::move(name),
      .path = std::move(path),
      .sample_rate = source.sample_rate,
      .channels = source.channels,
      .frames = source.frames(),
      .peaks = mapped ? (*mapped)->peaks : peaks_of_samples(source.samples.samples, source.channels),
      .decoder = std::nullopt,
      .decode_warning = std::nullopt,
  };
  (*sources)->emplace(id, std::make_shared<const DecodedSource>(std::move(source)));
  return record;
}

std::string imported_audio_json(const ImportedAudio& record) {
  JsonWriter writer;
  begin_object(writer);
  write_u64_field(writer, "id", record.id);
  write_string_field(writer, "name", record.name);
  write_optional_string_field(writer, "path", record.path);
  write_u64_field(writer, "sampleRate", record.sample_rate);
  write_u64_field(writer, "channels", record.channels);
  write_u64_field(writer, "frames", record.frames);
  write_key(writer, "peaks");
  begin_array(writer);
  for (const auto& pair : record.peaks) {
    write_element(writer);
    begin_array(writer);
    write_element(writer);
    write_f32(writer, pair.left);
    write_element(writer);
    write_f32(writer, pair.right);
    end_array(writer);
  }
  end_array(writer);
  if (record.decoder) write_string_field(writer, "decoder", *record.decoder);
  if (record.decode_warning) write_string_field(writer, "decodeWarning", *record.decode_warning);
  end_object(writer);
  return std::move(writer.out);
}

}  // namespace lumetra
