#pragma once

#include <cstdint>

#include "compat/edit_buffer.hpp"
#include "wav/wav_header.hpp"

namespace lumetra {

/// Everything settled before the output file is created.
struct ExportPlan {
  ExportWavHeader header;
  SourceSampleFormat output_format;
  std::uint64_t frames = 0;
  bool processed = false;
};

}  // namespace lumetra
