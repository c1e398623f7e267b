/*
 * Turns version text into five fields by consuming a string view from the left, and ranks two
 * parsed versions. The parser runs the readers in grammar order. Each reader removes what it
 * accepted from the shared view, so the next starts at the first unread character, and the first
 * error ends the parse. Comparison goes field by field, splitting the stored pre-release and build
 * texts again at their dots. The numbers are held in 64 bits, while numeric identifiers stay text
 * and may have any length.
 */
#include "version/semantic_version.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace lumetra {
namespace {

// Names the part being read. It supplies the wording of error messages and, in read_identifiers,
// switches on the leading-zero rule for pre-releases.
enum class Position { Major, Minor, Patch, PreRelease, Build };

std::string position_name(Position position) {
  switch (position) {
    case Position::Major: return "major version number";
    case Position::Minor: return "minor version number";
    case Position::Patch: return "patch version number";
    case Position::PreRelease: return "pre-release identifier";
    case Position::Build: return "build metadata";
  }
  return {};
}

// The whole UTF-8 character at the front of `text`, between single quotes.
std::string quoted_character(std::string_view text) {
  // `text` must not be empty, since front() has no value then. NUL is written as a visible escape
  // so that it doesn't end up raw in the message.
  if (text.front() == '\0') return "'\\0'";
  const auto lead = static_cast<std::uint8_t>(text.front());
  // The lead byte gives the length of the character: 0xE6 lies below 0xF0, so three bytes are
  // quoted. The min() below keeps a sequence cut off by the end of the text within bounds.
  const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return "'" + std::string(text.substr(0, std::min(length, text.size()))) + "'";
}

std::string unexpected_end(Position position) {
  return "unexpected end of input while parsing " + position_name(position);
}

std::string unexpected_character(std::string_view at, Position position) {
  return "unexpected character " + quoted_character(at) + " while parsing " + position_name(position);
}

std::string unexpected_character_after(std::string_view at, Position position) {
  return "unexpected character " + quoted_character(at) + " after " + position_name(position);
}

std::string leading_zero(Position position) { return "invalid leading zero in " + position_name(position); }

std::string empty_segment(Position position) { return "empty identifier segment in " + position_name(position); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_character(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// Reads one version number from the front of `text` and removes it.
std::expected<std::uint64_t, std::string> read_number(std::string_view& text, Position position) {
  std::uint64_t value = 0;
  std::size_t length = 0;
  while (length < text.size() && is_digit(text[length])) {
    // A value still 0 after at least one digit means the number began with 0. "0" passes because
    // the loop ends first, while "00" and "01" fail at their second digit.
    if (value == 0 && length > 0) return std::unexpected(leading_zero(position));
    const auto digit = static_cast<std::uint64_t>(text[length] - '0');
    // Tests before multiplying, because unsigned arithmetic would wrap silently. With value
    // 1844674407370955161, digit 5 gives a limit of 1844674407370955161 and passes; digit 6 lowers
    // the limit to 1844674407370955160 and fails.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::unexpected("value of " + position_name(position) + " exceeds 18446744073709551615");
    }
    value = value * 10 + digit;
    ++length;
  }
  if (length == 0) {
    if (text.empty()) return std::unexpected(unexpected_end(position));
    return std::unexpected(unexpected_character(text, position));
  }
  text.remove_prefix(length);
  return value;
}

// `position` is the number just read, not the one that follows, so "1" reports an unexpected end
// in the major version number.
std::expected<void, std::string> read_dot(std::string_view& text, Position position) {
  if (text.empty()) return std::unexpected(unexpected_end(position));
  if (text.front() != '.') return std::unexpected(unexpected_character_after(text, position));
  text.remove_prefix(1);
  return {};
}

// Reads dot-separated identifiers from the front of `text`; stops before the first other character.
std::expected<std::string, std::string> read_identifiers(std::string_view& text, Position position) {
  // Counts the characters approved so far, dots included. `text` itself is shortened only on
  // success.
  std::size_t accepted = 0;
  for (;;) {
    std::size_t segment = 0;
    bool has_non_digit = false;
    while (accepted + segment < text.size() && is_identifier_character(text[accepted + segment])) {
      has_non_digit = has_non_digit || !is_digit(text[accepted + segment]);
      ++segment;
    }
    // Catches a missing first identifier, two dots in a row and a trailing dot, since a dot always
    // leads back here for another segment.
    if (segment == 0) return std::unexpected(empty_segment(position));
    // Only all-digit pre-release segments longer than one character are refused: "01" fails, "0"
    // and "0a" pass, and build metadata may hold "01".
    if (position == Position::PreRelease && segment > 1 && !has_non_digit && text[accepted] == '0') {
      return std::unexpected(leading_zero(position));
    }
    accepted += segment;
    if (accepted < text.size() && text[accepted] == '.') {
      ++accepted;
      continue;
    }
    std::string identifiers(text.substr(0, accepted));
    text.remove_prefix(accepted);
    return identifiers;
  }
}

// The parts are views into the caller's characters, which must outlive them. Empty text yields no
// parts rather than one empty part, which compare_build relies on to rank absent metadata.
std::vector<std::string_view> split_identifiers(std::string_view text) {
  std::vector<std::string_view> parts;
  if (text.empty()) return parts;
  for (;;) {
    const std::size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

// Compares two digit strings by value, arbitrary length.
std::strong_ordering compare_numeric(std::string_view left, std::string_view right) {
  const auto strip = [](std::string_view s) {
    const std::size_t first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : s.substr(first);
  };
  const std::string_view l = strip(left);
  const std::string_view r = strip(right);
  if (auto by_length = l.size() <=> r.size(); by_length != 0) return by_length;
  return l <=> r;
}

// Compares identifiers pairwise until one pair differs. Emptiness is compared as a bool, where
// true ranks above false, so the side without a pre-release is greater.
std::strong_ordering compare_pre_release(std::string_view left, std::string_view right) {
  // A release ranks above any of its pre-releases.
  if (left.empty() || right.empty()) return left.empty() <=> right.empty();
  const auto l = split_identifiers(left);
  const auto r = split_identifiers(right);
  for (std::size_t i = 0; i < std::min(l.size(), r.size()); ++i) {
    const bool l_numeric = all_digits(l[i]);
    const bool r_numeric = all_digits(r[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (l_numeric && r_numeric) {
      order = compare_numeric(l[i], r[i]);
    } else if (l_numeric != r_numeric) {
      // Numeric identifiers rank below those containing a letter or hyphen, so "1" comes before
      // "a".
      order = l_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = l[i] <=> r[i];
    }
    if (order != 0) return order;
  }
  // All shared identifiers are equal here, so the longer list wins: "a" ranks below "a.1".
  return l.size() <=> r.size();
}

// Follows the pre-release rules with two differences: absent metadata ranks lowest, through the
// final size comparison, and numerically equal identifiers are still told apart by their zeros, so
// "7" ranks below "007".
std::strong_ordering compare_build(std::string_view left, std::string_view right) {
  const auto l = split_identifiers(left);
  const auto r = split_identifiers(right);
  for (std::size_t i = 0; i < std::min(l.size(), r.size()); ++i) {
    const bool l_numeric = all_digits(l[i]);
    const bool r_numeric = all_digits(r[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (l_numeric && r_numeric) {
      // Equal values written with different leading zeros: the shorter text ranks first.
      order = compare_numeric(l[i], r[i]);
      if (order == 0) order = l[i].size() <=> r[i].size();
    } else if (l_numeric != r_numeric) {
      order = l_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = l[i] <=> r[i];
    }
    if (order != 0) return order;
  }
  return l.size() <=> r.size();
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("empty string, expected a semver version"));
  SemanticVersion version;
  auto major = read_number(text, Position::Major);
  if (!major) return std::unexpected(major.error());
  if (auto dot = read_dot(text, Position::Major); !dot) return std::unexpected(dot.error());
  auto minor = read_number(text, Position::Minor);
  if (!minor) return std::unexpected(minor.error());
  if (auto dot = read_dot(text, Position::Minor); !dot) return std::unexpected(dot.error());
  auto patch = read_number(text, Position::Patch);
  if (!patch) return std::unexpected(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;

  // Remembers the last part read, so that leftover text is reported as coming after it.
  Position last = Position::Patch;
  if (text.starts_with('-')) {
    text.remove_prefix(1);
    last = Position::PreRelease;
    auto pre = read_identifiers(text, last);
    if (!pre) return std::unexpected(pre.error());
    version.preRelease = std::move(*pre);
  }
  // Tested after the pre-release, so a hyphen behind the plus belongs to the metadata: "1.2.3+b-c"
  // has no pre-release.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    last = Position::Build;
    auto build = read_identifiers(text, last);
    if (!build) return std::unexpected(build.error());
    version.buildMetadata = std::move(*build);
  }
  // The identifier reader stops quietly at a foreign character; this check turns it into an error,
  // as for the '_' in "1.2.3-a_b".
  if (!text.empty()) return std::unexpected(unexpected_character_after(text, last));
  return version;
}

// The first differing field decides, so build metadata matters only when everything before it is
// equal.
std::strong_ordering compare_versions(const SemanticVersion& left, const SemanticVersion& right) {
  if (auto order = left.major <=> right.major; order != 0) return order;
  if (auto order = left.minor <=> right.minor; order != 0) return order;
  if (auto order = left.patch <=> right.patch; order != 0) return order;
  if (auto order = compare_pre_release(left.preRelease, right.preRelease); order != 0) return order;
  return compare_build(left.buildMetadata, right.buildMetadata);
}

}  // namespace lumetra
