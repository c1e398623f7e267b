#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "signature/byte_source.hpp"

namespace lumetra {

/// Verifies a prehashed minisign signature (Ed25519 over the BLAKE2b-512 digest of `message`) and its
/// global signature over the trusted comment. `public_key` and `signature` are base64 texts of the
/// minisign key and signature texts. The message is read in pieces of at most 65536 bytes.
/// Blocks for as long as reading the message takes; allocates one 64 KiB buffer.
std::expected<void, std::string> verify_prehashed_signature(std::string_view public_key, std::string_view signature,
                                                            const ByteSource& message);

}  // namespace lumetra
