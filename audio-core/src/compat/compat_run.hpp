#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "compat/compat_stream.hpp"
#include "compat/edit_buffer.hpp"

namespace lumetra {

/// Time limits of one run, counted from the start of the process.
struct CompatDeadlines {
  std::chrono::milliseconds header_only{60'000};  // a header-only run ends by then
  std::chrono::milliseconds full{600'000};        // a full run ends by then
  std::chrono::milliseconds silence{30'000};      // longest wait for the next record
  std::chrono::milliseconds exit{5'000};          // time the process gets to exit by itself
};

/// Which program runs and with which limits; `program` null means the decoder is not installed.
/// `keep_channels` asks the decoder to refuse a source of more than two channels instead of mixing it down.
struct CompatDecoder {
  const std::filesystem::path* program = nullptr;
  CompatDeadlines deadlines;
  bool keep_channels = false;
};

/// The environment variable through which a run asks the decoder to keep the source's channels.
inline constexpr std::string_view kKeepChannelsVariable = "VQK_DECODE_KEEP_CHANNELS";

/// A header-only run stops at the format; a full run receives every sample.
enum class CompatRunKind { HeaderOnly, Full };

/// Called with the header and each block of a full run; an error text ends the run with it.
using CompatBlockSink =
    std::function<std::expected<void, std::string>(const CompatStreamHeader&, std::span<const double>)>;

/// What a finished run reports.
struct CompatRunResult {
  CompatStreamHeader header;
  std::optional<std::string> warning;  // the stderr digest of a full run, when not empty
};

/// One run of the decoder on `source_path`: canonical path, process, reader and stderr threads,
/// deadlines, exit handling and the outcome texts. Blocking; runs on the calling worker thread
/// and starts two short-lived threads of its own, joined before it returns.
std::expected<CompatRunResult, std::string> run_compat_process(const CompatDecoder& decoder,
                                                              std::string_view source_path, CompatRunKind kind,
                                                              const CompatBlockSink& on_block);

/// Decodes the file whole into memory (or only its format when `header_only`) with the
/// installed compatibility decoder. Blocking.
std::expected<EditBuffer, std::string> run_compat_decoder(std::string_view source_path, bool header_only);

/// The same with an explicit decoder and limits.
std::expected<EditBuffer, std::string> run_compat_decoder(const CompatDecoder& decoder, std::string_view source_path,
                                                          bool header_only);

}  // namespace lumetra
