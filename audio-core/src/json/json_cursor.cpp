/*
 * Turns JSON text into values or positioned error texts by moving one byte offset forward; nothing
 * rewinds it, so after an error it stays where reading stopped. read_token chooses by the next
 * byte that is not whitespace: scalars are consumed there, while an opening bracket is left for
 * enter, which takes one nesting level that the closing methods give back. A caller walking an
 * object itself goes through next_member, read_key and expect_colon before it reads the value, and
 * passes true for the first round only. read_value follows the same order recursively.
 */
#include "json/json_cursor.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace lumetra {
namespace {

bool is_whitespace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is not a hex digit, which read_hex4 tests for.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point up to 0x10FFFF that is not a surrogate; read_escape ensures both. The top
// bits go into the lead byte and six bits into each later one: 0xE9 becomes C3 A9.
void append_utf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Whether a decimal text whose conversion left the double range lies above it (not below):
// the power of ten of its first significant digit is at least zero.
bool overflows(std::string_view number) {
  // read_number has already checked the grammar, so the text is not empty and a digit follows the
  // sign.
  std::size_t i = number.front() == '-' ? 1 : 0;
  long long place = 0;
  bool found = false;
  long long integer_digits = 0;
  for (; i < number.size() && is_digit(number[i]); ++i) {
    if (!found && number[i] != '0') {
      found = true;
      place = -1;
    }
    if (found) ++integer_digits;
  }
  // Digits are counted from the first significant one: 123 has three, so its first digit stands at
  // 10 to the power 2.
  if (found) place = integer_digits - 1;
  if (i < number.size() && number[i] == '.') {
    ++i;
    // Used when the integer part is zero: for 0.004 the place goes -1, -2, -3 and is taken at the
    // 4.
    long long fraction_place = 0;
    for (; i < number.size() && is_digit(number[i]); ++i) {
      --fraction_place;
      if (!found && number[i] != '0') {
        found = true;
        place = fraction_place;
      }
    }
  }
  // With zeros alone the value is zero whatever the exponent says.
  if (!found) return false;
  long long exponent = 0;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    bool negative = false;
    // Reading number[i] is in range because read_number demands a digit after the exponent mark
    // and its sign.
    if (number[i] == '+' || number[i] == '-') negative = number[i++] == '-';
    for (; i < number.size(); ++i) {
      // Later digits are dropped once the exponent reaches a thousand million. It therefore stays
      // below ten thousand million and cannot overflow, and its size is already decisive.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (number[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // 0.004e400 gives -3 + 400 = 397, so it lies above the range; 4e-400 gives -400, so it lies
  // below.
  return place + exponent >= 0;
}

}  // namespace

std::string JsonCursor::error_at(std::string_view message, std::size_t offset) const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < input_.size(); ++i) {
    if (input_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::string text(message);
  text += " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
  return text;
}

// A syntax error points just after the byte that shows it, or at the end of the input.
std::string JsonCursor::error_after_byte(std::string_view message) const {
  return error_at(message, pos_ < input_.size() ? pos_ + 1 : input_.size());
}

std::optional<unsigned char> JsonCursor::peek() noexcept {
  while (pos_ < input_.size() && is_whitespace(static_cast<unsigned char>(input_[pos_]))) ++pos_;
  // The skipped whitespace stays skipped, so an error_here that follows a peek points at the byte
  // found, not at the gap before it.
  if (pos_ == input_.size()) return std::nullopt;
  return static_cast<unsigned char>(input_[pos_]);
}

// Needs the cursor on an opening bracket, which it steps over. The level is checked before moving,
// so the error points at the bracket that is too deep: 128 nested levels pass and the 129th is
// refused. This also bounds the recursion of read_value.
std::expected<void, std::string> JsonCursor::enter() {
  if (depth_left_ == 0) return std::unexpected(error_after_byte("recursion limit exceeded"));
  --depth_left_;
  ++pos_;
  return {};
}

std::expected<JsonCursor::Token, std::string> JsonCursor::read_token() {
  auto next = peek();
  if (!next) return std::unexpected(error_here("EOF while parsing a value"));
  Token token;
  token.start = pos_;
  unsigned char c = *next;
  if (c == '[') {
    token.kind = TokenKind::Array;
    // An empty array stands in for the unread one, so that begin_container can name its type in an
    // error. The object below does the same.
    token.value.data = JsonArray{};
    return token;
  }
  if (c == '{') {
    token.kind = TokenKind::Object;
    token.value.data = JsonObject{};
    return token;
  }
  if (c == '"') {
    auto text = read_string();
    if (!text) return std::unexpected(text.error());
    token.value.data = std::move(*text);
    return token;
  }
  if (c == '-' || is_digit(c)) {
    auto number = read_number();
    if (!number) return std::unexpected(number.error());
    token.value = std::move(*number);
    return token;
  }
  // The first letter picks the word; read_word checks the others, so "nope" fails there at its
  // second letter.
  if (c == 't' || c == 'f' || c == 'n') {
    auto word = read_word();
    if (!word) return std::unexpected(word.error());
    token.value = std::move(*word);
    return token;
  }
  return std::unexpected(error_after_byte("expected value"));
}

std::expected<JsonValue, std::string> JsonCursor::read_value() {
  auto token = read_token();
  if (!token) return std::unexpected(token.error());
  if (token->kind == TokenKind::Scalar) return std::move(token->value);
  // The cursor is still on the opening bracket. Without this step next_element or next_member
  // would meet that bracket instead of the contents.
  if (auto entered = enter(); !entered) return std::unexpected(entered.error());
  if (token->kind == TokenKind::Array) {
    JsonArray elements;
    for (bool first = true;; first = false) {
      auto more = next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto element = read_value();
      if (!element) return std::unexpected(element.error());
      elements.push_back(std::move(*element));
    }
    return JsonValue{std::move(elements)};
  }
  // Members are gathered in input order, repeats included, and make_json_object settles the
  // repeats once the object is complete.
  std::vector<JsonMember> members;
  for (bool first = true;; first = false) {
    auto more = next_member(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto key = read_key();
    if (!key) return std::unexpected(key.error());
    if (auto colon = expect_colon(); !colon) return std::unexpected(colon.error());
    auto value = read_value();
    if (!value) return std::unexpected(value.error());
    members.push_back({std::move(*key), std::move(*value)});
  }
  return JsonValue{make_json_object(std::move(members))};
}

std::expected<void, std::string> JsonCursor::begin_container(unsigned char open,
                                                             std::string_view expectation) {
  auto token = read_token();
  if (!token) return std::unexpected(token.error());
  auto wanted = open == '{' ? TokenKind::Object : TokenKind::Array;
  if (token->kind == wanted) return enter();
  auto found = describe_json_value(token->value);
  auto message = std::string("invalid type: ") + found + ", expected " + std::string(expectation);
  // A scalar has been consumed, so its error stands at its end, while a wrong bracket is still
  // unread and is reported at its start. At the start of the input, 12 gives column 2 and an
  // unwanted bracket column 0.
  return std::unexpected(error_at(message, token->kind == TokenKind::Scalar ? pos_ : token->start));
}

std::expected<JsonCursor::RecordForm, std::string> JsonCursor::begin_record(
    std::string_view expectation) {
  auto next = peek();
  // At the end of the input the optional is empty and unequal to the bracket, so begin_container
  // below reports the EOF. The returned form tells the caller how to go on: by position with
  // next_element and end_record_array, or by key with next_member.
  if (next == '[') {
    if (auto entered = enter(); !entered) return std::unexpected(entered.error());
    return RecordForm::Array;
  }
  if (auto entered = begin_container('{', expectation); !entered) {
    return std::unexpected(entered.error());
  }
  return RecordForm::Object;
}

std::expected<void, std::string> JsonCursor::begin_object(std::string_view expectation) {
  return begin_container('{', expectation);
}

std::expected<void, std::string> JsonCursor::begin_array(std::string_view expectation) {
  return begin_container('[', expectation);
}

std::expected<bool, std::string> JsonCursor::next_member(bool first) {
  auto next = peek();
  if (!next) return std::unexpected(error_here("EOF while parsing an object"));
  if (*next == '}') {
    leave();
    ++pos_;
    return false;
  }
  // After the first member a comma is required and stepped over. A closing brace right behind it
  // is refused here, because the next round would otherwise take it as a normal end.
  if (!first) {
    if (*next != ',') return std::unexpected(error_after_byte("expected `,` or `}`"));
    ++pos_;
    next = peek();
    if (!next) return std::unexpected(error_here("EOF while parsing a value"));
    if (*next == '}') return std::unexpected(error_after_byte("trailing comma"));
  }
  // A comma in the first round also ends up here, since commas are looked for only between
  // members.
  if (*next != '"') return std::unexpected(error_after_byte("key must be a string"));
  return true;
}

// The cursor must be on the opening quotation mark, as next_member leaves it: read_string steps
// over one byte without looking at it.
std::expected<std::string, std::string> JsonCursor::read_key() {
  auto key = read_string();
  if (!key) return key;
  // Called for its skipping alone, so that an error placed at the cursor after the key points past
  // the whitespace.
  peek();
  return key;
}

std::expected<void, std::string> JsonCursor::expect_colon() {
  auto next = peek();
  if (!next) return std::unexpected(error_here("EOF while parsing an object"));
  if (*next != ':') return std::unexpected(error_after_byte("expected `:`"));
  ++pos_;
  return {};
}

std::expected<bool, std::string> JsonCursor::next_element(bool first) {
  auto next = peek();
  if (!next) return std::unexpected(error_here("EOF while parsing a list"));
  if (*next == ']') {
    leave();
    ++pos_;
    return false;
  }
  // The first element is not examined: for "[,1]" this returns true, and read_value then refuses
  // the comma with "expected value".
  if (first) return true;
  if (*next != ',') return std::unexpected(error_after_byte("expected `,` or `]`"));
  ++pos_;
  next = peek();
  if (!next) return std::unexpected(error_here("EOF while parsing a value"));
  if (*next == ']') return std::unexpected(error_after_byte("trailing comma"));
  return true;
}

std::expected<void, std::string> JsonCursor::end_record_array() {
  // The level is given back before the checks, so it is restored on the failing paths too.
  leave();
  auto next = peek();
  if (!next) return std::unexpected(error_here("EOF while parsing a list"));
  if (*next == ']') {
    ++pos_;
    return {};
  }
  // The comma is stepped over so that the error lands on what follows it. When two elements are
  // wanted, [1,2,3] is refused just after the 3, and [1,2,] as a trailing comma.
  if (*next == ',') {
    ++pos_;
    next = peek();
    if (next == ']') return std::unexpected(error_after_byte("trailing comma"));
  }
  return std::unexpected(error_after_byte("trailing characters"));
}

std::expected<void, std::string> JsonCursor::end_single_member_object() {
  auto next = peek();
  if (!next) return std::unexpected(error_here("EOF while parsing an object"));
  // A comma is refused as well, so a second member fails here with "expected value".
  if (*next != '}') return std::unexpected(error_after_byte("expected value"));
  leave();
  ++pos_;
  return {};
}

std::expected<void, std::string> JsonCursor::expect_end() {
  if (peek()) return std::unexpected(error_after_byte("trailing characters"));
  return {};
}

// Needs the cursor on the opening quotation mark and leaves it just after the closing one. The
// text is built in a new string, because escapes make it differ from the input bytes.
std::expected<std::string, std::string> JsonCursor::read_string() {
  ++pos_;  // opening quotation mark
  std::string out;
  while (true) {
    // Copy a run of plain ASCII at once; escapes, controls and multi-byte forms go one by one.
    std::size_t run = pos_;
    while (run < input_.size()) {
      // The cast matters where char is signed: bytes from 0x80 up would be negative and pass for
      // control characters.
      auto c = static_cast<unsigned char>(input_[run]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    out.append(input_.substr(pos_, run - pos_));
    pos_ = run;
    if (pos_ == input_.size()) return std::unexpected(error_here("EOF while parsing a string"));
    auto c = static_cast<unsigned char>(input_[pos_]);
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c == '\\') {
      if (auto escape = read_escape(out); !escape) return std::unexpected(escape.error());
      // read_escape has moved past the whole escape, so the next round starts a fresh run.
      continue;
    }
    if (c < 0x20) {
      return std::unexpected(
          error_after_byte("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (auto character = read_utf8(out); !character) return std::unexpected(character.error());
  }
}

std::expected<void, std::string> JsonCursor::read_escape(std::string& out) {
  ++pos_;  // backslash
  if (pos_ == input_.size()) return std::unexpected(error_here("EOF while parsing a string"));
  auto c = static_cast<unsigned char>(input_[pos_]);
  switch (c) {
    case '"': out += '"'; break;
    case '\\': out += '\\'; break;
    case '/': out += '/'; break;
    case 'b': out += '\b'; break;
    case 'f': out += '\f'; break;
    case 'n': out += '\n'; break;
    case 'r': out += '\r'; break;
    case 't': out += '\t'; break;
    case 'u': {
      // This case returns by itself, because read_hex4 has already moved past the digits. The
      // one-letter escapes share the single step after the switch.
      ++pos_;
      auto code = read_hex4();
      if (!code) return std::unexpected(code.error());
      // A low surrogate has no meaning without a high one before it. The cursor is past the four
      // digits, so the error is placed after them.
      if (*code >= 0xDC00 && *code <= 0xDFFF) {
        return std::unexpected(error_here("lone leading surrogate in hex escape"));
      }
      if (*code >= 0xD800 && *code <= 0xDBFF) {
        for (char wanted : {'\\', 'u'}) {
          if (pos_ == input_.size()) {
            return std::unexpected(error_here("EOF while parsing a string"));
          }
          if (input_[pos_] != wanted) {
            return std::unexpected(error_after_byte("unexpected end of hex escape"));
          }
          ++pos_;
        }
        auto low = read_hex4();
        if (!low) return std::unexpected(low.error());
        // Each half carries ten bits above 0x10000: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. The largest pair gives 0x10FFFF.
        if (*low < 0xDC00 || *low > 0xDFFF) {
          return std::unexpected(error_here("lone leading surrogate in hex escape"));
        }
        *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
      }
      append_utf8(out, *code);
      return {};
    }
    default: return std::unexpected(error_after_byte("invalid escape"));
  }
  ++pos_;
  return {};
}

// Consumes exactly four digits of either case. On failure the cursor stays on the offending byte.
std::expected<unsigned, std::string> JsonCursor::read_hex4() {
  unsigned code = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ == input_.size()) return std::unexpected(error_here("EOF while parsing a string"));
    int digit = hex_value(static_cast<unsigned char>(input_[pos_]));
    if (digit < 0) return std::unexpected(error_after_byte("invalid escape"));
    code = code * 16 + static_cast<unsigned>(digit);
    ++pos_;
  }
  return code;
}

// One multi-byte UTF-8 character (RFC 3629: no overlong forms, no surrogates, at most U+10FFFF).
std::expected<void, std::string> JsonCursor::read_utf8(std::string& out) {
  auto lead = static_cast<unsigned char>(input_[pos_]);
  int continuation = 0;
  // These limits apply to the second byte, where some lead bytes allow less than the full range.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    // Below A0 the character would fit in two bytes; after ED, a second byte above 9F would encode
    // a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    // Below 90 the character would fit in three bytes; after F4, anything above 8F would pass
    // U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return std::unexpected(error_after_byte("invalid unicode code point"));
  }
  std::size_t start = pos_++;
  for (int i = 0; i < continuation; ++i) {
    if (pos_ == input_.size()) return std::unexpected(error_here("EOF while parsing a string"));
    auto c = static_cast<unsigned char>(input_[pos_]);
    if (c < low || c > high) return std::unexpected(error_after_byte("invalid unicode code point"));
    // Bytes after the second one have the full continuation range.
    low = 0x80;
    high = 0xBF;
    ++pos_;
  }
  out.append(input_.substr(start, pos_ - start));
  return {};
}

std::expected<JsonValue, std::string> JsonCursor::read_number() {
  std::size_t start = pos_;
  // Gives -1 past the end, which matches no character, so the tests below need no bounds check of
  // their own.
  auto at = [&](std::size_t i) -> int {
    return i < input_.size() ? static_cast<unsigned char>(input_[i]) : -1;
  };
  auto need_digit = [&]() -> std::expected<void, std::string> {
    if (pos_ == input_.size()) return std::unexpected(error_here("EOF while parsing a value"));
    if (!is_digit(static_cast<unsigned char>(input_[pos_]))) {
      return std::unexpected(error_after_byte("invalid number"));
    }
    return {};
  };
  bool negative = at(pos_) == '-';
  if (negative) ++pos_;
  if (auto digit = need_digit(); !digit) return std::unexpected(digit.error());
  // A leading zero stands alone: 01 is refused, while 0, 0.5 and 0e1 go on.
  if (at(pos_) == '0') {
    ++pos_;
    if (at(pos_) >= '0' && at(pos_) <= '9')
      return std::unexpected(error_after_byte("invalid number"));
  } else {
    while (at(pos_) >= '0' && at(pos_) <= '9') ++pos_;
  }
  bool integer = true;
  if (at(pos_) == '.') {
    integer = false;
    ++pos_;
    if (auto digit = need_digit(); !digit) return std::unexpected(digit.error());
    while (at(pos_) >= '0' && at(pos_) <= '9') ++pos_;
  }
  if (at(pos_) == 'e' || at(pos_) == 'E') {
    integer = false;
    ++pos_;
    if (at(pos_) == '+' || at(pos_) == '-') ++pos_;
    if (auto digit = need_digit(); !digit) return std::unexpected(digit.error());
    while (at(pos_) >= '0' && at(pos_) <= '9') ++pos_;
  }
  std::string_view text = input_.substr(start, pos_ - start);
  // A number with a fraction or an exponent is a float even when its value is whole, so 1.0 and
  // 1e2 skip this part.
  if (integer) {
    std::string_view digits = negative ? text.substr(1) : text;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    bool fits = ec == std::errc{} && end == digits.data() + digits.size();
    // Two to the power 63 is the magnitude of the lowest 64-bit signed integer, so that value
    // still fits.
    constexpr std::uint64_t negative_limit = std::uint64_t{1} << 63;
    if (fits && !negative) return JsonValue{magnitude};
    // -0 and integers below the 64-bit range are read as floats.
    if (fits && magnitude != 0 && magnitude <= negative_limit) {
      // Subtracting in unsigned arithmetic wraps with defined behaviour, also for the lowest
      // value, whose magnitude has no positive signed form.
      return JsonValue{static_cast<std::int64_t>(0 - magnitude)};
    }
  }
  // Integers too large for 64 bits arrive here too: 18446744073709551616 becomes a double.
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars gives the same code for too large and too small and leaves value untouched. A large
  // number is therefore an error, while a tiny one becomes zero with its sign kept.
  if (ec == std::errc::result_out_of_range) {
    if (overflows(text)) return std::unexpected(error_here("number out of range"));
    value = negative ? -0.0 : 0.0;
  }
  return JsonValue{value};
}

std::expected<JsonValue, std::string> JsonCursor::read_word() {
  std::string_view word;
  JsonValue value;
  switch (input_[pos_]) {
    case 't':
      word = "true";
      value.data = true;
      break;
    case 'f':
      word = "false";
      value.data = false;
      break;
    default:
      word = "null";
      value.data = nullptr;
      break;
  }
  ++pos_;
  // The first letter was matched by read_token. Nothing after the word is checked, so in "nullx"
  // the x is left for the caller to refuse.
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (pos_ == input_.size()) return std::unexpected(error_here("EOF while parsing a value"));
    if (input_[pos_] != word[i]) return std::unexpected(error_after_byte("expected ident"));
    ++pos_;
  }
  return value;
}

std::expected<JsonValue, std::string> parse_json_value(std::string_view text) {
  JsonCursor cursor(text);
  auto value = cursor.read_value();
  if (!value) return value;
  // A value may be followed by whitespace alone, so "1 2" is refused although its first value was
  // read.
  if (auto end = cursor.expect_end(); !end) return std::unexpected(end.error());
  return value;
}

}  // namespace lumetra
