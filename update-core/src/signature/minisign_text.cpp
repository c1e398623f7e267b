/*
 * Turns minisign signature and public-key texts into fixed-size fields. LineReader cuts the text
 * into views, decode_exact checks the decoded length of a base64 line, and slice then picks fields
 * at compile-time offsets. Any fault in a text gives that parser's single error message.
 */
#include "signature/minisign_text.hpp"

#include <algorithm>
#include <optional>

#include "base64/base64.hpp"

namespace lumetra {
namespace {

constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

// Splits off lines ending in LF (a CR just before the LF is dropped); the last line may lack its LF.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}

  std::optional<std::string_view> next() {
    // A text that ends in LF yields no extra empty line, so a missing line shows up as nullopt.
    if (rest_.empty()) return std::nullopt;
    const std::size_t end = rest_.find('\n');
    std::string_view line = rest_.substr(0, end);
    rest_ = end == std::string_view::npos ? std::string_view{} : rest_.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    return line;
  }

 private:
  std::string_view rest_;
};

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_exact(std::string_view line) {
  auto bytes = decode_base64(line);
  // The exact length check is what lets the callers index and slice the array without further
  // bounds checks.
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// The caller must keep From + N within the array; nothing here checks it.
template <std::size_t N, std::size_t From>
std::array<std::uint8_t, N> slice(const auto& bytes) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin() + From, N, out.begin());
  return out;
}

}  // namespace

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
  const auto invalid = std::unexpected(std::string("更新签名格式无效"));
  LineReader lines(text);
  const auto comment = lines.next();
  const auto signature_line = lines.next();
  const auto trusted_line = lines.next();
  const auto global_line = lines.next();
  // Lines after the fourth are ignored.
  if (!comment || !signature_line || !trusted_line || !global_line) return invalid;

  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature, hence the offsets 2 and 10
  // below.
  const auto signature = decode_exact<74>(*signature_line);
  if (!signature) return invalid;
  if (!trusted_line->starts_with(kTrustedCommentPrefix)) return invalid;
  const auto global = decode_exact<64>(*global_line);
  if (!global) return invalid;

  MinisignSignature parsed{};
  if ((*signature)[0] == 'E' && (*signature)[1] == 'D') {
    parsed.algorithm = SignatureAlgorithm::Prehashed;
  } else if ((*signature)[0] == 'E' && (*signature)[1] == 'd') {
    parsed.algorithm = SignatureAlgorithm::Legacy;
  } else {
    return invalid;
  }
  parsed.keyId = slice<8, 2>(*signature);
  parsed.signature = slice<64, 10>(*signature);
  // Copied into a string because the line is a view into the caller's text, which the result may
  // outlive.
  parsed.trustedComment = std::string(trusted_line->substr(kTrustedCommentPrefix.size()));
  parsed.globalSignature = *global;
  return parsed;
}

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  const auto invalid = std::unexpected(std::string("更新公钥无效"));
  LineReader lines(text);
  const auto comment = lines.next();
  const auto key_line = lines.next();
  if (!comment || !key_line) return invalid;
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key.
  const auto key = decode_exact<42>(*key_line);
  if (!key || (*key)[0] != 'E' || (*key)[1] != 'd') return invalid;
  return MinisignPublicKey{slice<8, 2>(*key), slice<32, 10>(*key)};
}

}  // namespace lumetra
