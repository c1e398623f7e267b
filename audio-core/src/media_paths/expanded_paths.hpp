#pragma once

#include <expected>
#include <string>
#include <vector>

namespace lumetra {

/// The media files a request of files and folders amounts to, with what could not be read.
struct ExpandedPaths {
  std::vector<std::string> files;     // sorted by lower-case form, each file once
  std::vector<std::string> warnings;  // at most 20, in the order they arose
};

/// Walks the given files and folders (links never followed) and lists their media files.
/// At most 20000 entries scanned and 2000 files accepted. Blocking file-system reads; run on a
/// worker thread. Failure: the operator's text, with nothing gathered kept.
std::expected<ExpandedPaths, std::string> expand_paths(const std::vector<std::string>& paths);

/// The reply as compact JSON: {"files":[…],"warnings":[…]}.
std::string expanded_paths_json(const ExpandedPaths& expanded);

}  // namespace lumetra
