#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_value.hpp"

namespace lumetra {

/// A strict RFC 8259 pull reader: a cursor over the bytes that typed readers drive token by
/// token, so a caller can refuse a key before its value is read. Whitespace is only space, tab,
/// line feed and carriage return; nesting is limited to 128 levels. Every error text ends with
/// " at line L column C" (column = bytes from the start of the line). Not thread-safe; keep one
/// cursor per parse.
class JsonCursor {
 public:
  enum class TokenKind { Scalar, Array, Object };
  enum class RecordForm { Object, Array };

  /// A value read as far as needed to name it: a scalar is consumed whole; an array or object
  /// is left in place, with `start` at its opening bracket.
  struct Token {
    TokenKind kind = TokenKind::Scalar;
    JsonValue value;
    std::size_t start = 0;
  };

  explicit JsonCursor(std::string_view input) noexcept : input_(input) {}

  /// Byte offset of the cursor.
  std::size_t offset() const noexcept { return pos_; }
  /// `message` with the line and column of `offset` appended.
  std::string error_at(std::string_view message, std::size_t offset) const;
  /// `message` positioned at the cursor.
  std::string error_here(std::string_view message) const { return error_at(message, pos_); }
  /// `message` positioned just after the byte at the cursor (a syntax error), or at the end.
  std::string error_after_byte(std::string_view message) const;

  /// Reads the next token (see `Token`); syntax errors inside a scalar are reported.
  std::expected<Token, std::string> read_token();
  /// Reads one whole value; repeated object keys keep the last value.
  std::expected<JsonValue, std::string> read_value();

  /// Enters an object or an array holding a record; any other value is refused as
  /// "invalid type: …, expected {expectation}".
  std::expected<RecordForm, std::string> begin_record(std::string_view expectation);
  /// Enters an object; any other value is refused with `expectation`.
  std::expected<void, std::string> begin_object(std::string_view expectation);
  /// Enters an array; any other value is refused with `expectation`.
  std::expected<void, std::string> begin_array(std::string_view expectation);
  /// Moves to the next member's key; false when "}" ended the object (stepped over).
  std::expected<bool, std::string> next_member(bool first);
  /// Reads the key at the cursor and the whitespace after it.
  std::expected<std::string, std::string> read_key();
  /// Steps over the ":" after a key.
  std::expected<void, std::string> expect_colon();
  /// Moves to the next element; false when "]" ended the array (stepped over).
  std::expected<bool, std::string> next_element(bool first);
  /// Closes an array that has given every element a record wants.
  std::expected<void, std::string> end_record_array();
  /// Leaves an object entered with `begin_object` or `begin_record` once "}" is next.
  std::expected<void, std::string> end_single_member_object();
  /// Refuses anything but whitespace after the document.
  std::expected<void, std::string> expect_end();

  /// Skips whitespace and returns the next byte without consuming it.
  std::optional<unsigned char> peek() noexcept;

 private:
  std::expected<void, std::string> enter();
  void leave() noexcept { ++depth_left_; }
  std::expected<void, std::string> begin_container(unsigned char open,
                                                   std::string_view expectation);
  std::expected<std::string, std::string> read_string();
  std::expected<void, std::string> read_escape(std::string& out);
  std::expected<unsigned, std::string> read_hex4();
  std::expected<void, std::string> read_utf8(std::string& out);
  std::expected<JsonValue, std::string> read_number();
  std::expected<JsonValue, std::string> read_word();

  std::string_view input_;
  std::size_t pos_ = 0;
  int depth_left_ = 128;
};

/// Parses `text` as exactly one JSON value ("trailing characters" for anything after it).
std::expected<JsonValue, std::string> parse_json_value(std::string_view text);

}  // namespace lumetra
