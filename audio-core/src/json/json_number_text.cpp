/*
 * Turns floats into JSON and message text in two steps: std::to_chars yields the shortest
 * round-trip digits, which are split into sign, digits and decimal exponent, and one of two
 * layouts then joins them again. The writer functions and the message function share those layouts
 * but switch between them at different thresholds. They also deal with NaN and infinities
 * themselves, because the digit helpers expect finite input.
 */
#include "json/json_number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace lumetra {
namespace {

// The shortest round-trip digits of a finite value with the decimal exponent of the first digit.
struct DecimalDigits {
  bool negative = false;
  std::string digits;  // no leading zeros except for zero itself ("0")
  int exponent = 0;
};

template <class Float>
DecimalDigits shortest_digits(Float value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, result.ptr);
  DecimalDigits decimal;
  if (!text.empty() && text.front() == '-') {
    decimal.negative = true;
    text.remove_prefix(1);
  }
  auto e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') decimal.digits += c;
  }
  // std::from_chars accepts a minus but no plus, so the plus of "1.25e+01" has to go first;
  // otherwise the parse would fail and leave the exponent at 0.
  auto exponent_text = text.substr(e + 1);
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(),
                  decimal.exponent);
  return decimal;
}

// The exponent places the point: the digits "125" give "0.0125" at -2, "12.5" at 1 and "12500.0"
// at 4.
void append_plain(std::string& out, const DecimalDigits& d) {
  if (d.negative) out += '-';
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
    return;
  }
  auto whole = static_cast<std::size_t>(d.exponent) + 1;
  if (d.digits.size() <= whole) {
    out += d.digits;
    out.append(whole - d.digits.size(), '0');
    out += ".0";
    return;
  }
  out.append(d.digits, 0, whole);
  out += '.';
  out.append(d.digits, whole);
}

void append_exponent(std::string& out, const DecimalDigits& d) {
  if (d.negative) out += '-';
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += 'e';
  out += std::to_string(d.exponent);
}

// Float stays the caller's own type, since 0.1f widened to double would come out as
// 0.10000000149011612 instead of 0.1.
template <class Float>
void append_writer_text(std::string& out, Float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  auto d = shortest_digits(value);
  if (d.exponent >= -6 && d.exponent <= 12) {
    append_plain(out, d);
  } else {
    append_exponent(out, d);
  }
}

}  // namespace

void append_f32_text(std::string& out, float value) { append_writer_text(out, value); }

void append_f64_text(std::string& out, double value) { append_writer_text(out, value); }

std::string f64_message_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  auto d = shortest_digits(value);
  std::string out;
  auto magnitude = std::fabs(value);
  // Zero needs its own test, because it lies below 1e-5 and would otherwise take exponent
  // notation.
  if (magnitude == 0.0 || (magnitude >= 1e-5 && magnitude < 1e16)) {
    append_plain(out, d);
  } else {
    append_exponent(out, d);
  }
  return out;
}

}  // namespace lumetra
