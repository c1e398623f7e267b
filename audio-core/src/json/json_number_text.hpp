#pragma once

#include <string>

namespace lumetra {

/// Appends a 32-bit float as the writers put it: the shortest digits that read back as the same
/// 32-bit value, plain notation (with ".0" on whole numbers) for decimal exponents -6..12,
/// exponent notation ("1e-7", "3.4e38") otherwise, and null for a NaN or an infinity.
void append_f32_text(std::string& out, float value);

/// The same layout for a 64-bit float, with the shortest digits of the 64-bit value.
void append_f64_text(std::string& out, double value);

/// A 64-bit float as error messages name it: shortest digits, plain notation with at least one
/// fraction digit for 0.00001 <= |x| < 1e16, exponent notation otherwise ("1.8446744073709552e19").
std::string f64_message_text(double value);

}  // namespace lumetra
