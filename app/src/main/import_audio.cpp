#include "main/import_audio.hpp"

#include "files/file_fingerprint.hpp"
#include "process/regular_file.hpp"

namespace lumetra {

std::string import_display_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name == "/") return "Audio";
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::expected<ImportedAudio, std::string> import_audio(Backend& backend, const std::string& path,
                                                       const ImportDecode& decode) {
  // The dialogs and drops give whole paths. A relative one (a show file written by hand or by another tool)
  // would be read from wherever the program happened to start, and play another file without a word.
  if (!path.starts_with('/')) return std::unexpected("素材路径不完整（不是从根目录开始的路径）：" + path);
  auto canonical = canonical_file_path(path);
  if (!canonical) return std::unexpected(canonical.error());
  auto before = read_file_fingerprint(*canonical);
  if (!before) return std::unexpected(before.error());
  {
    auto memo = backend.importMemo.lock();
    if (!memo) return std::unexpected(memo.error());
    auto found = (*memo)->find(*canonical);
    if (found != (*memo)->end() && found->second.fingerprint == *before) return found->second.record;
  }  // never held across the decode

  auto decoded = decode(path, backend.cacheFolder);
  if (!decoded) return std::unexpected(decoded.error());
  std::string name = import_display_name(path);
  auto after = read_file_fingerprint(*canonical);
  if (!after) return std::unexpected(after.error());
  if (*after != *before) return std::unexpected("读取期间源文件改变，请重试");

  auto record = register_source(backend.sources, std::move(decoded->source), std::move(name), path);
  if (!record) return std::unexpected(record.error());
  record->decoder = decoded->decoder;
  record->decode_warning = decoded->decode_warning;

  auto memo = backend.importMemo.lock();
  if (!memo) return std::unexpected(memo.error());
  (**memo)[*canonical] = ImportMemoEntry{*before, *record};
  return std::move(*record);
}

}  // namespace lumetra
