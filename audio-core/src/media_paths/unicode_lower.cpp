/*
 * Lower-cases UTF-8 text with ICU by converting to UTF-16, mapping, and converting back. A failure
 * at any stage returns the input unchanged, so callers always get usable text.
 */
#include "media_paths/unicode_lower.hpp"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <climits>
#include <vector>

namespace lumetra {
namespace {

std::vector<UChar> to_utf16(std::string_view utf8, UErrorCode& status) {
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  // The sizing call reports overflow by design. It must be cleared, because ICU functions do
  // nothing when handed a failed status.
  if (status == U_BUFFER_OVERFLOW_ERROR) status = U_ZERO_ERROR;
  // The extra unit leaves room for the terminating NUL, which the resize below removes.
  std::vector<UChar> out(static_cast<std::size_t>(length) + 1);
  u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                static_cast<int32_t>(utf8.size()), &status);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

std::string unicode_lower(std::string_view utf8) {
  // Keeps the lengths well within ICU's int32_t even if the text grows.
  if (utf8.size() > INT32_MAX / 4) return std::string(utf8);
  UErrorCode status = U_ZERO_ERROR;
  const std::vector<UChar> wide = to_utf16(utf8, status);
  if (U_FAILURE(status)) return std::string(utf8);

  // The root locale ("") gives the language-independent default mapping.
  std::vector<UChar> lower(wide.size() + 16);
  int32_t length = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(),
                                static_cast<int32_t>(wide.size()), "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    lower.resize(static_cast<std::size_t>(length));
    length = u_strToLower(lower.data(), length, wide.data(), static_cast<int32_t>(wide.size()), "", &status);
  }
  if (U_FAILURE(status)) return std::string(utf8);

  int32_t bytes = 0;
  u_strToUTF8(nullptr, 0, &bytes, lower.data(), length, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) status = U_ZERO_ERROR;
  std::string out(static_cast<std::size_t>(bytes), '\0');
  u_strToUTF8(out.data(), bytes, &bytes, lower.data(), length, &status);
  if (U_FAILURE(status)) return std::string(utf8);
  return out;
}

}  // namespace lumetra
