/*
 * Tests the verifier and the SHA-256 helper, using keys and signatures made by running the
 * minisign program, which must be on the PATH. The helpers damage one chosen part of a genuine
 * signature text, so a case reaches the check it is meant for. Most results are compared by their
 * exact error text, because the order of checks decides which text appears.
 */
#include "signature/prehashed_signature.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "base64/base64.hpp"
#include "signature/sha256.hpp"
#include "signature/tests/minisign_cli.hpp"

namespace lumetra {
namespace {

using testing::base64_of;
using testing::MinisignKey;

// The span points into the text, so the text must live until the source has been read. In verify
// the caller's arguments last through the whole call.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::expected<void, std::string> verify(std::string_view key, std::string_view signature, std::string_view message) {
  return verify_prehashed_signature(key, signature, bytes_source(as_bytes(message)));
}

// Folds success into the word ok, so one string comparison covers both outcomes and a mismatch
// prints the real error.
std::string error_of(const std::expected<void, std::string>& result) { return result ? "ok" : result.error(); }

// Replaces line `index` (0-based) of a minisign text.
std::string with_line(const std::string& text, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Only text that ends in LF is collected, so the input must finish with one or its last line is
  // lost.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  // at() throws for an index beyond the last line instead of writing outside the vector.
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string first_lines(const std::string& text, std::size_t count) {
  std::size_t end = 0;
  // Each step moves just past the next LF. count must not exceed the number of LFs, since npos + 1
  // is 0 and the search would start over.
  for (std::size_t i = 0; i < count; ++i) end = text.find('\n', end) + 1;
  return text.substr(0, end);
}

// The signature text with bytes of its line 2 (algorithm, key id, signature) overwritten from `offset` on.
std::string with_signature_bytes(const std::string& text, std::size_t offset, std::string_view replacement) {
  const std::size_t start = text.find('\n') + 1;
  const std::size_t end = text.find('\n', start);
  // Decoding, patching and encoding again keeps the line valid base64 of the same length, so the
  // parser gets past decode_exact. Offset 0 reaches the algorithm, 2 the key id and 10 the
  // signature.
  auto bytes = *decode_base64(std::string_view(text).substr(start, end - start));
  std::copy(replacement.begin(), replacement.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  return with_line(text, 1, base64_of(std::string(bytes.begin(), bytes.end())));
}

// Making a key pair means starting a program, so two pairs are made once and shared by the suite.
// Sharing works because signing writes each message to a newly numbered file and leaves the keys
// alone.
class PrehashedSignature : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = new MinisignKey();
    other_key_ = new MinisignKey();
  }
  static void TearDownTestSuite() {
    // Deleting a key object also removes its temporary folder.
    delete key_;
    delete other_key_;
  }
  static inline MinisignKey* key_ = nullptr;
  static inline MinisignKey* other_key_ = nullptr;
};

TEST_F(PrehashedSignature, AcceptsWhatMinisignSignedWithThePrehashedAlgorithm) {
  const std::string message = "{\"schema\":1}";
  EXPECT_EQ(error_of(verify(key_->public_key(), key_->signature(message), message)), "ok");
  // With an empty message the source returns 0 on its first call, so the digest is taken without
  // any update.
  EXPECT_EQ(error_of(verify(key_->public_key(), key_->signature(""), "")), "ok");
}

TEST_F(PrehashedSignature, HashesAMessageLargerThanOnePieceInPieces) {
  // 200,000 bytes fill three pieces of 65536 and leave 3392 for a fourth.
  std::string message(200'000, 'x');
  // 65536 leaves 16 when divided by 26, so each piece starts at a different letter and a repeated
  // or swapped piece would change the digest.
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>('a' + i % 26);
  const std::string signature = key_->signature(message);
  EXPECT_EQ(error_of(verify(key_->public_key(), signature, message)), "ok");

  // A source that hands out a few bytes at a time hashes to the same digest.
  std::size_t offset = 0;
  ByteSource trickle = [&](std::span<std::uint8_t> buffer) -> std::expected<std::size_t, std::string> {
    // Short reads of 7 bytes must not be taken for the end; the last one gives 3 bytes, and the
    // call after it gives 0.
    const std::size_t count = std::min<std::size_t>({buffer.size(), 7, message.size() - offset});
    std::copy_n(message.begin() + static_cast<std::ptrdiff_t>(offset), count, buffer.begin());
    offset += count;
    return count;
  };
  EXPECT_EQ(error_of(verify_prehashed_signature(key_->public_key(), signature, trickle)), "ok");
}

TEST_F(PrehashedSignature, RefusesTamperedInputsWithTheirTexts) {
  const std::string message = "payload";
  const std::string text = key_->signature_text(message);
  const std::string signature = base64_of(text);
  // The edited line keeps its prefix, so it still parses and the signature over the message still
  // holds; the global signature has to catch the change.
  const std::string edited_comment = with_line(text, 2, "trusted comment: lumetra test edited");

  struct Case {
    const char* name;
    std::string key;
    std::string signature;
    std::string message;
    std::string expected;
  };
  // A wrong key id and a legacy signature share one text because the verifier tests both in one
  // condition before any cryptography. An empty signature field is valid base64 of an empty text,
  // so it fails later, in the line parser. In the last case the base64 is sound but the decoded
  // bytes are not UTF-8.
  const std::vector<Case> cases = {
      {"message changed by one byte", key_->public_key(), signature, "payloaD", "更新签名验证失败"},
      {"message with a space added", key_->public_key(), signature, "payload ", "更新签名验证失败"},
      {"trusted comment edited", key_->public_key(), base64_of(edited_comment), message, "更新签名验证失败"},
      {"other key", other_key_->public_key(), signature, message, "只接受预哈希签名"},
      {"key id changed", key_->public_key(), base64_of(with_signature_bytes(text, 2, "12345678")), message,
       "只接受预哈希签名"},
      {"signature bytes changed", key_->public_key(), base64_of(with_signature_bytes(text, 10, "\x01\x02")), message,
       "更新签名验证失败"},
      {"legacy algorithm", key_->public_key(), key_->signature(message, "lumetra test", true), message,
       "只接受预哈希签名"},
      {"empty signature field", key_->public_key(), "", message, "更新签名格式无效"},
      {"signature text of three lines", key_->public_key(), base64_of(first_lines(text, 3)), message,
       "更新签名格式无效"},
      {"trusted comment prefix missing", key_->public_key(), base64_of(with_line(text, 2, "comment: x")), message,
       "更新签名格式无效"},
      {"signature line not base64", key_->public_key(), base64_of(with_line(text, 1, "RUQ!")), message,
       "更新签名格式无效"},
      {"unknown algorithm", key_->public_key(), base64_of(with_signature_bytes(text, 0, "Ex")), message, "更新签名格式无效"},
      {"public key of one line", base64_of("untrusted comment: x\n"), signature, message, "更新公钥无效"},
      {"signature field not base64", key_->public_key(), "abc", message, "Invalid padding"},
      {"key field not base64", "@", signature, message, "Invalid symbol 64, offset 0."},
      {"key decodes to broken UTF-8", base64_of("\xff\xfe"), signature, message,
       "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(verify(c.key, c.signature, c.message)), c.expected) << c.name;
  }
}

TEST_F(PrehashedSignature, ReadsTheKeyBeforeTheSignatureButParsesTheSignatureTextFirst) {
  // Both fields broken: the key's base64 fault wins.
  EXPECT_EQ(error_of(verify("#", "#", "m")), "Invalid symbol 35, offset 0.");
  // Both texts malformed: the signature text is judged first.
  EXPECT_EQ(error_of(verify(base64_of("one line"), base64_of("one line"), "m")), "更新签名格式无效");
  // Here the signature is genuine, so parsing gets as far as the key text.
  EXPECT_EQ(error_of(verify(base64_of("one line"), key_->signature("m"), "m")), "更新公钥无效");
}

TEST_F(PrehashedSignature, AcceptsWhiteSpaceAroundTheBase64AndCrLfLineEnds) {
  const std::string message = "m";
  const std::string text = key_->signature_text(message);
  std::string crlf;
  // The CR must be dropped from the comment line too; left in place it would become part of the
  // signed comment and fail the global signature.
  for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(error_of(verify("\n " + key_->public_key() + "\r\n", " \n" + key_->signature(message) + "\n\t ", message)),
            "ok");
  // U+3000 and U+2028 are white space outside ASCII, each three bytes in UTF-8, so trimming single
  // ASCII characters would not be enough.
  EXPECT_EQ(error_of(verify(key_->public_key(), "\u3000" + base64_of(crlf) + "\u2028", message)), "ok");
}

TEST_F(PrehashedSignature, PassesAReadFailureOfTheMessageOnUnchanged) {
  ByteSource failing = [](std::span<std::uint8_t>) -> std::expected<std::size_t, std::string> {
    return std::unexpected(std::string("Input/output error (os error 5)"));
  };
  // The key and signature must be genuine here, because the message is not read until both have
  // been parsed and matched.
  EXPECT_EQ(error_of(verify_prehashed_signature(key_->public_key(), key_->signature("m"), failing)),
            "Input/output error (os error 5)");
}

TEST(Sha256, DigestsMatchTheKnownValues) {
  const auto digest = [](std::string_view text) { return *sha256_hex(bytes_source(as_bytes(text))); };
  EXPECT_EQ(digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A million bytes take fifteen full pieces and one of 16960, which exercises the read loop as
  // well as the hash.
  EXPECT_EQ(digest(std::string(1'000'000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace lumetra
