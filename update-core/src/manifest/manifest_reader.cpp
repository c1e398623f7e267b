/*
 * Reads JSON text into an `Envelope` or a `Manifest` by driving a `JsonCursor` with tables that
 * pair a key with a callback. `read_envelope` and `read_manifest` each build such a table over a
 * local result, and `read_document` runs it and then checks that the text has ended. The callbacks
 * hold references into that result, so they must not be kept longer than it lives. A fault inside
 * carries no reason and may leave the result partly filled; the two entry points then drop it and
 * return their one fixed text.
 */
#include "manifest/manifest_reader.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <variant>
#include <vector>

#include "json/json_cursor.hpp"

namespace lumetra {
namespace {

// The reader's own texts are dropped by the callers: any fault is just "not a record".
using Read = std::expected<void, std::monostate>;
constexpr auto kFault = std::unexpected(std::monostate{});

struct Field {
  std::string_view name;
  std::function<Read(JsonCursor&)> read;
};

// A record with exactly `fields`: an object naming each once, in any order, or an array of their
// values in declaration order.
Read read_record(JsonCursor& cursor, const std::vector<Field>& fields) {
  // The text itself picks the form: the cursor reports whether an object or an array was opened,
  // and the same field table serves both.
  const auto form = cursor.begin_record("a record");
  if (!form) return kFault;
  if (*form == JsonCursor::RecordForm::Array) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const auto more = cursor.next_element(i == 0);
      // A short array stops here. With two fields and `["x"]`, the second round finds no element
      // and the record is refused, not filled with defaults.
      if (!more || !*more) return kFault;
      if (!fields[i].read(cursor)) return kFault;
    }
    // Refuses surplus elements, such as a third value in an array for a two-field record.
    if (!cursor.end_record_array()) return kFault;
    return {};
  }
  // One flag per field, used twice: to refuse a repeated key during the loop and to find a missing
  // one after it.
  std::vector<bool> seen(fields.size(), false);
  for (bool first = true;; first = false) {
    const auto more = cursor.next_member(first);
    if (!more) return kFault;
    if (!*more) break;
    const auto key = cursor.read_key();
    if (!key) return kFault;
    std::size_t index = 0;
    while (index < fields.size() && fields[index].name != *key) ++index;
    // The size test must come first, because an unknown key leaves `index` one past the end of
    // `seen`. A repeated key is refused before its second value is read.
    if (index == fields.size() || seen[index]) return kFault;
    seen[index] = true;
    if (!cursor.expect_colon() || !fields[index].read(cursor)) return kFault;
  }
  for (const bool present : seen) {
    if (!present) return kFault;
  }
  return {};
}

// A JSON integer without sign, fraction or exponent, at most `max`.
template <typename Integer>
std::function<Read(JsonCursor&)> integer_field(Integer& out) {
  // Captures `out` by reference: the target must outlive the callback, and it is written only
  // after every check has passed.
  return [&out](JsonCursor& cursor) -> Read {
    const auto token = cursor.read_token();
    if (!token || token->kind != JsonCursor::TokenKind::Scalar) return kFault;
    const auto* value = std::get_if<std::uint64_t>(&token->value.data);
    // The limit is tested on the 64-bit value, before the cast. For a 32-bit `Integer`, 4294967296
    // is refused here; the cast alone would turn it into 0.
    if (value == nullptr || *value > std::numeric_limits<Integer>::max()) return kFault;
    out = static_cast<Integer>(*value);
    return {};
  };
}

std::function<Read(JsonCursor&)> text_field(std::string& out) {
  return [&out](JsonCursor& cursor) -> Read {
    auto token = cursor.read_token();
    if (!token || token->kind != JsonCursor::TokenKind::Scalar) return kFault;
    auto* value = std::get_if<std::string>(&token->value.data);
    if (value == nullptr) return kFault;
    out = std::move(*value);
    return {};
  };
}

Read read_artifact(JsonCursor& cursor, Artifact& artifact) {
  return read_record(cursor, {
                                 {"url", text_field(artifact.url)},
                                 {"bytes", integer_field(artifact.bytes)},
                                 {"sha256", text_field(artifact.sha256)},
                                 {"signature", text_field(artifact.signature)},
                             });
}

// An object from platform key to Artifact; no array form, and a repeated key keeps its last entry.
std::function<Read(JsonCursor&)> platforms_field(std::map<std::string, Artifact>& out) {
  return [&out](JsonCursor& cursor) -> Read {
    if (!cursor.begin_object("a map")) return kFault;
    for (bool first = true;; first = false) {
      const auto more = cursor.next_member(first);
      if (!more) return kFault;
      // An empty object is accepted and leaves the map empty.
      if (!*more) return {};
      auto key = cursor.read_key();
      if (!key || !cursor.expect_colon()) return kFault;
      // A fresh record per entry, so no field of the previous platform can carry over.
      Artifact artifact;
      // Each entry must be a full record, even one that a later repeat of its key will replace.
      if (!read_artifact(cursor, artifact)) return kFault;
      out.insert_or_assign(std::move(*key), std::move(artifact));
    }
  };
}

// Reads one whole document and refuses anything but white space after it.
Read read_document(std::string_view text, const std::function<Read(JsonCursor&)>& read) {
  JsonCursor cursor(text);
  if (!read(cursor) || !cursor.expect_end()) return kFault;
  return {};
}

}  // namespace

std::expected<Envelope, std::string> read_envelope(std::string_view text) {
  Envelope envelope;
  const auto read = read_document(text, [&](JsonCursor& cursor) {
    return read_record(cursor, {{"payload", text_field(envelope.payload)}, {"signature", text_field(envelope.signature)}});
  });
  if (!read) return std::unexpected(std::string("版本清单格式无效"));
  return envelope;
}

std::expected<Manifest, std::string> read_manifest(std::string_view text) {
  Manifest m;
  const auto read = read_document(text, [&](JsonCursor& cursor) {
    // The order of these rows is the order of the array form, so moving a row changes which arrays
    // are accepted. Adding a row makes its key required in both forms.
    return read_record(cursor, {
                                   {"schema", integer_field(m.schema)},
                                   {"sequence", integer_field(m.sequence)},
                                   {"channel", text_field(m.channel)},
                                   {"version", text_field(m.version)},
                                   {"publishedAt", text_field(m.publishedAt)},
                                   {"expiresAt", integer_field(m.expiresAt)},
                                   {"notes", text_field(m.notes)},
                                   {"rollout", integer_field(m.rollout)},
                                   {"minSupportedVersion", text_field(m.minSupportedVersion)},
                                   {"minUpgradeFrom", text_field(m.minUpgradeFrom)},
                                   {"platforms", platforms_field(m.platforms)},
                               });
  });
  if (!read) return std::unexpected(std::string("签名版本清单内容无效"));
  return m;
}

}  // namespace lumetra
