#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "manifest/manifest.hpp"

namespace lumetra {

/// Reads `text` as one `Envelope`: an object with exactly its two fields in any order, or an array of
/// their values in declaration order, and nothing but white space around it. Fails with "版本清单格式无效".
std::expected<Envelope, std::string> read_envelope(std::string_view text);

/// Reads `text` as one `Manifest` (object or array form; `platforms` an object of `Artifact` records,
/// a repeated key keeping its last entry). Fails with "签名版本清单内容无效".
std::expected<Manifest, std::string> read_manifest(std::string_view text);

}  // namespace lumetra
