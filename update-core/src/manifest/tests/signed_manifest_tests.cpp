/*
 * Tests `verify_signed_manifest` from end to end, with payloads signed by real key pairs made for
 * the suite. A payload starts as `good_members`, is changed by `with` or `without`, turned into
 * text by `object_of` or `array_of`, then signed and wrapped in an envelope. Most checks compare
 * one string, "ok" or the error text, and so also show which stage refused the body. A changed
 * payload has to be signed again after the change, or the signature check stops it before the rule
 * under test is reached.
 */
#include "manifest/signed_manifest.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "json/json_writer.hpp"
#include "manifest/manifest_reader.hpp"
#include "signature/tests/minisign_cli.hpp"

namespace lumetra {
namespace {

using testing::MinisignKey;

constexpr std::string_view kEnvelopeInvalid = "版本清单格式无效";
constexpr std::string_view kPayloadInvalid = "签名版本清单内容无效";
constexpr std::string_view kHttps = "更新地址必须使用 HTTPS（测试仅允许数字回环地址 HTTP）";

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// A manifest as (field, JSON value text) pairs, so a test can drop, replace or add members.
using Members = std::vector<std::pair<std::string, std::string>>;

// No package is fetched in these tests, so size, digest and signature need the right JSON types
// but need not match any real bytes.
std::string artifact_json(std::string_view url = "https://example.com/pkg-1.5.0.bin") {
  return "{\"url\":" + json_string(url) + ",\"bytes\":1024,\"sha256\":\"" + std::string(64, 'a') +
         "\",\"signature\":\"c2ln\"}";
}

// The members stand in the reader's field order, which `array_of` depends on. Tests also reach
// `expiresAt` by its index 5 and `platforms` as the last member, so keep the order when adding
// one.
Members good_members() {
  // One day ahead of the current clock, so the manifest does not expire as the tests age. Two
  // calls may give different seconds; a test that compares the value must keep one result.
  const std::uint64_t expires = unix_seconds_now() + 86400;
  return {
      {"schema", "1"},
      {"sequence", "7"},
      {"channel", "\"stable\""},
      {"version", "\"1.5.0\""},
      {"publishedAt", "\"2027-01-15 10:00\""},
      {"expiresAt", std::to_string(expires)},
      {"notes", "\"修复与改进\""},
      {"rollout", "10000"},
      {"minSupportedVersion", "\"1.0.0\""},
      {"minUpgradeFrom", "\"1.2.0\""},
      {"platforms", "{\"linux-x86_64\":" + artifact_json() + "}"},
  };
}

// Values are pasted in as they stand, so a string needs its own quotes, and a test can insert a
// value of the wrong type or malformed JSON. The comma test works on length: `out` is 1 long while
// it holds just the opening brace.
std::string object_of(const Members& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) out += (out.size() > 1 ? "," : "") + json_string(key) + ":" + value;
  return out + "}";
}

// The keys are dropped, so each value is known by its position alone.
std::string array_of(const Members& members) {
  std::string out = "[";
  for (const auto& [key, value] : members) out += (out.size() > 1 ? "," : "") + value;
  return out + "]";
}

// Works on its own copy. A key that matches no member changes nothing, so a misspelt key would
// leave a good manifest under test.
Members with(Members members, const std::string& key, const std::string& value) {
  for (auto& member : members) {
    if (member.first == key) member.second = value;
  }
  return members;
}

Members without(Members members, const std::string& key) {
  std::erase_if(members, [&](const auto& member) { return member.first == key; });
  return members;
}

// The payload is JSON text carried inside a JSON string, so its quotes are escaped here. The
// signature must be made over the unescaped `payload`.
std::string envelope(std::string_view payload, std::string_view signature) {
  return "{\"payload\":" + json_string(payload) + ",\"signature\":" + json_string(signature) + "}";
}

class SignedManifest : public ::testing::Test {
 protected:
  // Runs once for the suite, so its tests share both key pairs. `config` hands out the public half
  // of `key_` alone, which makes `other_key_` the wrong signer.
  static void SetUpTestSuite() {
    key_ = new MinisignKey();
    other_key_ = new MinisignKey();
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
  }

  static UpdaterConfig config(bool test_source = false) {
    return {"https://example.com/updates", key_->public_key(), test_source, std::nullopt};
  }

  // The envelope of `payload` signed by the test key.
  static std::string signed_body(std::string_view payload) { return envelope(payload, key_->signature(payload)); }

  // Folds the result into one string for table-driven checks. With the default floor of 0, the
  // good manifest's sequence 7 passes.
  static std::string verify(std::string_view body, std::string_view channel = "stable", std::uint64_t floor = 0,
                            bool test_source = false) {
    const auto manifest = verify_signed_manifest(config(test_source), body, channel, floor);
    return manifest ? "ok" : manifest.error();
  }

  static inline MinisignKey* key_ = nullptr;
  static inline MinisignKey* other_key_ = nullptr;
};

TEST_F(SignedManifest, AcceptsASignedManifestAndReadsEveryField) {
  const Members members = good_members();
  const std::string payload = object_of(members);
  // The floor equals the manifest's sequence, 7, which is still accepted.
  const auto manifest = verify_signed_manifest(config(), signed_body(payload), "stable", 7);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->schema, 1u);
  EXPECT_EQ(manifest->sequence, 7u);
  EXPECT_EQ(manifest->channel, "stable");
  EXPECT_EQ(manifest->version, "1.5.0");
  EXPECT_EQ(manifest->publishedAt, "2027-01-15 10:00");
  // Compared with the text that went into the payload, since a new clock reading could be a second
  // later.
  EXPECT_EQ(std::to_string(manifest->expiresAt), members[5].second);
  EXPECT_EQ(manifest->notes, "修复与改进");
  EXPECT_EQ(manifest->rollout, 10000u);
  EXPECT_EQ(manifest->minSupportedVersion, "1.0.0");
  EXPECT_EQ(manifest->minUpgradeFrom, "1.2.0");
  ASSERT_EQ(manifest->platforms.size(), 1u);
  const Artifact& artifact = manifest->platforms.at("linux-x86_64");
  EXPECT_EQ(artifact.url, "https://example.com/pkg-1.5.0.bin");
  EXPECT_EQ(artifact.bytes, 1024u);
  EXPECT_EQ(artifact.sha256, std::string(64, 'a'));
  EXPECT_EQ(artifact.signature, "c2ln");

  // The array forms of the manifest and its artifacts read the same record.
  const std::string array_payload =
      array_of(with(members, "platforms",
                    "{\"linux-x86_64\":[\"https://example.com/pkg-1.5.0.bin\",1024,\"" + std::string(64, 'a') +
                        "\",\"c2ln\"]}"));
  // Both record levels are arrays here, while `platforms` between them stays an object, as it has
  // no array form.
  const auto from_array = verify_signed_manifest(config(), signed_body(array_payload), "stable", 7);
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, *manifest);
}

TEST_F(SignedManifest, ReadsTheEnvelopeByTheRecordRules) {
  const std::string payload = object_of(good_members());
  const std::string signature = key_->signature(payload);
  const std::string p = json_string(payload);
  const std::string s = json_string(signature);
  // The signature fits the payload throughout, so a refusal comes from the form of the envelope.
  // One case puts the payload in as a bare object where a string is required. The byte order mark
  // and the form feed are refused because neither is JSON white space.
  const std::pair<std::string, std::string_view> cases[] = {
      {"{\"payload\":" + p + ",\"signature\":" + s + "}", "ok"},
      {"{\"signature\":" + s + ",\"payload\":" + p + "}", "ok"},
      {"[" + p + "," + s + "]", "ok"},
      {" \r\n\t{\"payload\":" + p + ",\"signature\":" + s + "}\n ", "ok"},
      {"{\"payload\":" + p + ",\"signature\":" + s + ",\"extra\":1}", kEnvelopeInvalid},
      {"{\"payload\":" + p + ",\"payload\":" + p + ",\"signature\":" + s + "}", kEnvelopeInvalid},
      {"{\"payload\":" + p + "}", kEnvelopeInvalid},
      {"{\"payload\":" + p + ",\"signature\":null}", kEnvelopeInvalid},
      {"{\"Payload\":" + p + ",\"signature\":" + s + "}", kEnvelopeInvalid},
      {"[" + p + "]", kEnvelopeInvalid},
      {"[" + p + "," + s + ",1]", kEnvelopeInvalid},
      {"{\"payload\":" + payload + ",\"signature\":" + s + "}", kEnvelopeInvalid},
      {"\xef\xbb\xbf{\"payload\":" + p + ",\"signature\":" + s + "}", kEnvelopeInvalid},
      {"{\"payload\":" + p + ",\"signature\":" + s + "}x", kEnvelopeInvalid},
      {"{\"payload\":" + p + ",\"signature\":" + s + "}{}", kEnvelopeInvalid},
      {"\f{\"payload\":" + p + ",\"signature\":" + s + "}", kEnvelopeInvalid},
      {"", kEnvelopeInvalid},
      {"\"text\"", kEnvelopeInvalid},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(verify(body), expected) << body;
}

TEST_F(SignedManifest, SignsThePayloadBytesAfterTheirEscapesAreDecoded) {
  const std::string payload = object_of(good_members());
  const std::string signature = key_->signature(payload);

  // "s" of "schema" written as an escape: the same signed bytes.
  std::string escaped = envelope(payload, signature);
  escaped.replace(escaped.find("schema"), 1, "\\u0073");
  EXPECT_EQ(verify(escaped), "ok");

  // The same JSON data with one more space is a different text.
  std::string spaced = payload;
  // Puts the space right after the opening brace, where JSON ignores it but the signature does
  // not.
  spaced.insert(1, " ");
  EXPECT_EQ(verify(envelope(spaced, signature)), "更新签名验证失败");
}

TEST_F(SignedManifest, RefusesSignaturesOtherThanAPrehashedOneByTheBuiltInKey) {
  const std::string payload = object_of(good_members());
  const std::string text = key_->signature_text(payload);
  std::string edited = text;
  // 18 is the length of the searched text with its line feed, so the first character of the
  // trusted comment is replaced. The comment is itself signed, so the edit is caught though the
  // layout stays intact.
  edited.replace(edited.find("\ntrusted comment: ") + 18, 1, "L");
  const std::string signature = key_->signature(payload);
  // One "=" too many: the first "=" out of place is named.
  const std::size_t first_pad = std::min(signature.find('='), signature.size());
  const std::string past_padding = "Invalid symbol 61, offset " + std::to_string(first_pad) + ".";

  // The other key's signature and the one made with the last argument true share one error text.
  // White space around a good signature is accepted, while an extra "=" is reported by its code 61
  // and offset.
  const std::pair<std::string, std::string> cases[] = {
      {other_key_->signature(payload), "只接受预哈希签名"},
      {key_->signature(payload, "lumetra test", true), "只接受预哈希签名"},
      {testing::base64_of(edited), "更新签名验证失败"},
      {"", "更新签名格式无效"},
      {"\r\n  " + signature + "\n", "ok"},
      {signature + "=", past_padding},
  };
  // `signature` here is the case's own and hides the good one declared above.
  for (const auto& [signature, expected] : cases) EXPECT_EQ(verify(envelope(payload, signature)), expected) << signature;
}

TEST_F(SignedManifest, ReadsThePayloadByTheRecordRules) {
  const Members good = good_members();
  Members reordered = good;
  // Exchanges `schema` and `platforms`, which the object form allows; as an array the same order
  // would fail.
  std::swap(reordered.front(), reordered.back());
  // Both entries are complete records under one platform key. The repeat is allowed here, unlike a
  // repeated field of the manifest itself.
  const Members twice = [&] {
    Members m = good;
    m.back().second = "{\"linux-x86_64\":" + artifact_json("https://example.com/first.bin") +
                      ",\"linux-x86_64\":" + artifact_json("https://example.com/second.bin") + "}";
    return m;
  }();
  const Members extra = [&] {
    Members m = good;
    m.emplace_back("comment", "\"x\"");
    return m;
  }();
  const Members duplicated = [&] {
    Members m = good;
    m.emplace_back("schema", "1");
    return m;
  }();

  // Pairs near a limit show which stage refuses: rollout 70000 does not fit its field and fails in
  // the reader, while 20000 is read and then refused by the acceptance rules. 4294967296 and
  // 18446744073709551616 are each one past the largest 32-bit and 64-bit value. `7000.0` and `7e3`
  // are whole numbers in value but not in form.
  const std::pair<std::string, std::string_view> cases[] = {
      {object_of(reordered), "ok"},
      {array_of(good), "ok"},
      {object_of(twice), "ok"},
      {object_of(extra), kPayloadInvalid},
      {object_of(duplicated), kPayloadInvalid},
      {object_of(without(good, "notes")), kPayloadInvalid},
      {object_of(with(good, "notes", "null")), kPayloadInvalid},
      {object_of(with(good, "rollout", "7000.0")), kPayloadInvalid},
      {object_of(with(good, "rollout", "7e3")), kPayloadInvalid},
      {object_of(with(good, "rollout", "70000")), kPayloadInvalid},
      {object_of(with(good, "rollout", "20000")), "版本清单已过期、降序或不兼容"},
      {object_of(with(good, "schema", "-1")), kPayloadInvalid},
      {object_of(with(good, "schema", "4294967296")), kPayloadInvalid},
      {object_of(with(good, "sequence", "18446744073709551616")), kPayloadInvalid},
      {object_of(with(good, "sequence", "\"7\"")), kPayloadInvalid},
      {object_of(with(good, "version", "1")), kPayloadInvalid},
      {object_of(with(good, "notes", "\"\\ud800\"")), kPayloadInvalid},
      {object_of(with(good, "platforms", "[" + artifact_json() + "]")), kPayloadInvalid},
      {object_of(with(good, "platforms", "{\"linux-x86_64\":{\"url\":\"https://example.com/p\"}}")), kPayloadInvalid},
      {array_of(without(good, "platforms")), kPayloadInvalid},
      {object_of(good) + " x", kPayloadInvalid},
      {"", kPayloadInvalid},
  };
  // Each payload gets its own valid signature, so even a malformed one gets as far as the reader.
  for (const auto& [payload, expected] : cases) EXPECT_EQ(verify(signed_body(payload)), expected) << payload;

  // "ok" in the table does not tell which of the two entries was kept, so the address is checked
  // here.
  const auto kept = verify_signed_manifest(config(), signed_body(object_of(twice)), "stable", 0);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->platforms.at("linux-x86_64").url, "https://example.com/second.bin");
}

TEST_F(SignedManifest, AnEmptyPayloadVerifiesOnlyAgainstTheEmptyMessage) {
  // The signature holds for zero bytes, so the empty text reaches the reader and is refused there.
  // The next case fails earlier, at the signature.
  EXPECT_EQ(verify(envelope("", key_->signature(""))), kPayloadInvalid);
  EXPECT_EQ(verify(envelope("", key_->signature(" "))), "更新签名验证失败");
}

TEST_F(SignedManifest, AppliesTheAcceptanceRulesForTheChannelAndFloor) {
  // One signed body serves three calls, so the channel and the floor are all that differ. Sequence
  // 7 passes floor 7 and fails floor 8.
  const std::string body = signed_body(object_of(good_members()));
  EXPECT_EQ(verify(body, "stable", 7), "ok");
  EXPECT_EQ(verify(body, "stable", 8), "版本清单已过期、降序或不兼容");
  EXPECT_EQ(verify(body, "beta", 0), "版本清单已过期、降序或不兼容");
  // One second after the start of 1970, long past on a sane clock.
  EXPECT_EQ(verify(signed_body(object_of(with(good_members(), "expiresAt", "1")))), "版本清单已过期、降序或不兼容");
}

TEST_F(SignedManifest, AppliesTheAddressRuleToEveryPackageInKeyOrder) {
  // Writes the `z-platform` entry first in the text. An error about `a-platform` being reported
  // first therefore comes from the map's key order, not from the order of the document.
  const auto platforms = [](std::string_view first_url, std::string_view second_url) {
    return object_of(with(good_members(), "platforms",
                          "{\"z-platform\":" + artifact_json(second_url) + ",\"a-platform\":" + artifact_json(first_url) +
                              "}"));
  };
  EXPECT_EQ(verify(signed_body(platforms("https://example.com/a", "https://example.com/z"))), "ok");
  EXPECT_EQ(verify(signed_body(platforms("https://example.com/a", "http://127.0.0.1:8000/z"))), kHttps);
  // The same manifest as in the line before, now accepted because the test source is switched on.
  EXPECT_EQ(verify(signed_body(platforms("https://example.com/a", "http://127.0.0.1:8000/z")), "stable", 0, true), "ok");
  EXPECT_EQ(verify(signed_body(platforms("not a url", "ftp://example.com/z"))), "更新地址无效");
  // Both addresses are bad, with different texts. The HTTPS text belongs to the first key's "#"
  // address; the second would have given the text seen in the line above.
  EXPECT_EQ(verify(signed_body(platforms("https://example.com/a#", "not a url"))), kHttps);
}

}  // namespace
}  // namespace lumetra
