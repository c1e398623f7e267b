#pragma once

#include <expected>
#include <functional>
#include <string>

namespace lumetra {

/// A command's answer: compact JSON of its value, or the one error text the page shows.
using CommandReply = std::expected<std::string, std::string>;

/// Answers one call exactly once; may be called from any thread.
using Responder = std::function<void(CommandReply)>;

/// One named command from the page, as the shell hands it over.
struct CommandCall {
  std::string name;       ///< exact name, compared byte for byte
  std::string arguments;  ///< the argument object as JSON text
  Responder respond;      ///< called once with the answer
};

}  // namespace lumetra
