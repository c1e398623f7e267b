/*
 * Builds a finished export's JSON text by appending its fields to one writer, between the opening
 * and the closing of a single object.
 */
#include "precise_edit/export_request.hpp"

#include "json/json_writer.hpp"

namespace lumetra {

std::string export_result_json(const ExportResult& result) {
  JsonWriter writer;
  begin_object(writer);
  write_u64_field(writer, "frames", result.frames);
  write_u64_field(writer, "sampleRate", result.sample_rate);
  write_u64_field(writer, "channels", result.channels);
  write_u64_field(writer, "bitsPerSample", result.bits_per_sample);
  write_string_field(writer, "sampleFormat", result.sample_format);
  write_bool_field(writer, "processed", result.processed);
  write_string_list_field(writer, "decodeWarnings", result.decode_warnings);
  end_object(writer);
  // The text is a member of a local, which a plain return would copy rather than move.
  return std::move(writer.out);
}

}  // namespace lumetra
