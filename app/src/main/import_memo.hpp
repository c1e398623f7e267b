#pragma once

#include <map>
#include <string>

#include "decode/source_table.hpp"
#include "files/file_fingerprint.hpp"

namespace lumetra {

/// What one import answered for a file, and the file's fingerprint taken before that decode.
struct ImportMemoEntry {
  FileFingerprint fingerprint;
  ImportedAudio record;
};

/// Canonical path of an imported file → its last import. Entries are only added or replaced.
using ImportMemo = std::map<std::string, ImportMemoEntry>;

}  // namespace lumetra
