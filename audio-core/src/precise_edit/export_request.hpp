#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "files/file_fingerprint.hpp"
#include "precise_edit/export_source.hpp"

namespace lumetra {

/// One part of an export queue: frames `start` to `end` (exclusive) of a source, with fades.
struct ExportSegment {
  ExportSource source;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t fade_in = 0;
  std::uint64_t fade_out = 0;
};

/// What an export joins and where it goes.
struct ExportRequest {
  /// One (path, fingerprint at import) per file segment, in segment order.
  std::vector<std::pair<std::string, FileFingerprint>> fingerprints;
  std::string output_path;
  std::vector<ExportSegment> segments;
  bool apply_fades = false;
};

/// What a finished export wrote.
struct ExportResult {
  std::uint64_t frames = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;
  std::string sample_format;  // "PCM16", "Float32" …
  bool processed = false;
  std::vector<std::string> decode_warnings;  // distinct, ascending byte order, at most 20
};

/// The reply as compact JSON, keys in the order of the fields.
std::string export_result_json(const ExportResult& result);

}  // namespace lumetra
