/*
 * Saves a video's audio track as a new float WAV file. The track is decoded into the cache between
 * two fingerprints of the source, then checked for size; header and samples go to an unnamed file,
 * which is synced before it takes the first free numbered name. Errors travel back as text, and
 * once the unnamed file exists every way out discards it.
 */
#include "extract/extract_audio_track.hpp"

#include <system_error>
#include <unistd.h>

#include "compat/compat_stderr.hpp"
#include "decode/choose_and_decode.hpp"
#include "files/file_fingerprint.hpp"
#include "files/os_error.hpp"
#include "import/media_extensions.hpp"
#include "process/path_text.hpp"
#include "wav/buffered_file.hpp"
#include "wav/new_file.hpp"
#include "wav/wav_header.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kNameTries = 2000;
// The largest data accepted is 4,294,967,164 bytes. The RIFF size is 60 more, 4,294,967,224, and
// still fits its 32-bit field.
constexpr std::uint64_t kDataLimitBytes = 4'294'967'168;  // 2^32 − 128

bool is_replaced_code_point(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U'<': case U'>': case U':': case U'"': case U'/': case U'\\': case U'|': case U'?': case U'*': return true;
    default: return false;
  }
}

// Length of the UTF-8 sequence led by `lead` (the text is valid UTF-8).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // Relies on valid text: a stray continuation byte (0x80 to 0xBF) would be taken here for the
  // lead of a two-byte sequence.
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Only the ends are trimmed, inner dots stay. Text of nothing but dots and spaces becomes empty,
// which the caller replaces.
std::string trim_dots_and_spaces(std::string text) {
  const auto first = text.find_first_not_of(". ");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(". ");
  return text.substr(first, last - first + 1);
}

// The header goes out first without sizes; they are patched in once the samples are written.
std::expected<void, std::string> write_wav(BufferedFile& file, const DecodedSource& source) {
  const auto samples = source.samples.samples;
  const auto header = extensible_float_header_bytes(source.channels, source.sample_rate, std::nullopt);
  if (auto written = file.write(header.data(), header.size()); !written) return written;
  // The cache holds little-endian f32 already; the samples go out unchanged.
  if (auto written = file.write(samples.data(), samples.size_bytes()); !written) return written;
  // Buffered bytes must reach the file before the size fields are overwritten in place.
  if (auto flushed = file.flush(); !flushed) return flushed;
  // The narrowing loses nothing because `check_extract_size` has already refused anything larger.
  const auto data_size = static_cast<std::uint32_t>(samples.size_bytes());
  const auto filled = extensible_float_header_bytes(source.channels, source.sample_rate, data_size);
  if (auto written = file.write_at(extensible_riff_size_offset,
                                   std::span(filled).subspan(extensible_riff_size_offset, 4));
      !written) {
    return written;
  }
  return file.write_at(extensible_data_size_offset, std::span(filled).subspan(extensible_data_size_offset, 4));
}

// The written file takes the first free name; an existing file is never replaced.
std::expected<fs::path, std::string> name_with_free_name(UnnamedFile& written, const fs::path& folder,
                                                         const std::string& stem) {
  // Naming itself is the test for a free name, so no other process can slip in between a check and
  // the naming. False means taken and moves on to the next number; an error ends the search.
  for (unsigned n = 1; n <= kNameTries; ++n) {
    fs::path target = folder / extract_file_name(stem, n);
    auto named = name_unnamed_file(written, target);
    if (!named) return std::unexpected("保存提取音频失败：" + named.error());
    if (*named) return target;
  }
  return std::unexpected(std::string("同名提取文件过多，请重命名视频后重试"));
}

}  // namespace

fs::path extraction_folder(const fs::path& data_folder) { return data_folder / "提取的音频"; }

std::string sanitize_file_stem(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  // The limit counts characters, not bytes: 48 four-byte characters give 192 bytes.
  for (unsigned count = 0; count < 48 && at < text.size(); ++count) {
    const std::size_t length = std::min(sequence_length(static_cast<unsigned char>(text[at])), text.size() - at);
    const std::string_view unit = text.substr(at, length);
    char32_t code = static_cast<unsigned char>(unit[0]);
    // Every replaced code point lies at or below U+009F, so decoding two bytes is enough: C2 85
    // becomes 0x85 and turns into "_". For longer sequences `code` stays the lead byte, 0xE0 or
    // more, which is never replaced.
    if (length == 2) code = ((code & 0x1F) << 6) | (static_cast<unsigned char>(unit[1]) & 0x3F);
    out += is_replaced_code_point(code) ? std::string_view("_") : unit;
    at += length;
  }
  return out;
}

std::string extract_file_stem(std::string_view video_path) {
  const std::string name = fs::path(video_path).filename().string();
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  // Invalid UTF-8 takes the fallback name here, since the sanitising step depends on valid
  // sequences.
  if (stem.empty() || utf8_lossy(stem) != stem) return "视频";
  // Trimming comes after the cut to 48 characters, because the cut can leave a dot or space at the
  // end.
  std::string cleaned = trim_dots_and_spaces(sanitize_file_stem(stem));
  return cleaned.empty() ? "视频" : cleaned;
}

std::string extract_file_name(const std::string& stem, unsigned n) {
  if (n == 1) return stem + " - 提取音频.wav";
  return stem + " - 提取音频 (" + std::to_string(n) + ").wav";
}

std::expected<void, std::string> check_extract_size(std::uint64_t samples) {
  if (samples >= kDataLimitBytes / 4) return std::unexpected(std::string("提取的 WAV 超过 4 GiB，请先分段视频再导入"));
  return {};
}

std::string extract_name_error() { return "无法识别提取文件名"; }

std::expected<ExtractedAudio, std::string> extract_audio_track(std::string_view video_path,
                                                               const fs::path& extraction_folder,
                                                               const fs::path& cache_folder) {
  if (!has_video_extension(video_path)) return std::unexpected(std::string("该视频格式暂不支持提取音频"));
  if (path_has_nul(video_path)) return std::unexpected(nul_in_path_text());
  const fs::path video{std::string(video_path)};
  auto before = read_file_fingerprint(video);
  if (!before) return std::unexpected(before.error());
  std::error_code error;
  if (fs::is_directory(fs::status(video, error))) return std::unexpected(std::string("请选择本地视频文件"));

  auto decoded = choose_and_decode(video_path, cache_folder);
  if (!decoded) return std::unexpected("无法提取视频音轨：" + decoded.error());
  auto after = read_file_fingerprint(video);
  if (!after) return std::unexpected(after.error());
  // A source rewritten during the decode could yield audio mixed from two versions, so the result
  // is dropped.
  if (*after != *before) return std::unexpected(std::string("提取时源视频发生变化，请重新拖入"));
  const DecodedSource& source = decoded->source;
  if (auto checked = check_pcm(source.samples, source.sample_rate, source.channels); !checked) {
    return std::unexpected(checked.error());
  }
  if (auto sized = check_extract_size(source.samples.samples.size()); !sized) return std::unexpected(sized.error());

  // Created only after every check has passed, so a refused video leaves no folder behind.
  fs::create_directories(extraction_folder, error);
  if (error) return std::unexpected("无法建立提取目录：" + os_error_text(error.value()));
  // Unnamed until it is whole, so an extraction killed mid-write leaves nothing in the folder.
  auto written = create_unnamed_file(extraction_folder);
  if (!written) return std::unexpected("无法建立 WAV 临时文件：" + written.error());
  {
    // The duplicate belongs to `file` and goes with this block; `written` keeps its own descriptor
    // for the naming.
    BufferedFile file(UniqueFd(::dup(written->file.get())));
    if (file.fd() < 0) {
      // The text is taken before the discard, which could change the last system error.
      const std::string error = last_os_error_text();
      discard_unnamed_file(*written);
      return std::unexpected("无法建立 WAV 临时文件：" + error);
    }
    if (auto wrote = write_wav(file, source); !wrote) {
      discard_unnamed_file(*written);
      return std::unexpected("写入 WAV 失败：" + wrote.error());
    }
    // Synced before naming, so a file that shows up under its final name already has its data on
    // disk.
    if (auto synced = file.sync(); !synced) {
      discard_unnamed_file(*written);
      return std::unexpected("保存 WAV 失败：" + synced.error());
    }
  }
  const std::string stem = extract_file_stem(video_path);
  auto saved = name_with_free_name(*written, extraction_folder, stem);
  // Runs on success too: by then the file has its name and stays.
  discard_unnamed_file(*written);
  if (!saved) return std::unexpected(saved.error());
  return ExtractedAudio{std::move(*saved), std::move(*decoded)};
}

}  // namespace lumetra
