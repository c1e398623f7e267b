#pragma once

#include <exception>
#include <expected>
#include <string>

namespace lumetra {

/// Runs a check's or a download's work and turns an exception that escapes it into its text, so the
/// operation still ends through `finish_update_operation` and its busy flag is cleared.
template <class Work>
std::expected<void, std::string> failure_as_text(Work&& work) {
  try {
    return work();
  } catch (const std::exception& failure) {
    return std::unexpected(std::string("update task failed: ") + failure.what());
  } catch (...) {
    return std::unexpected(std::string("update task failed"));
  }
}

}  // namespace lumetra
