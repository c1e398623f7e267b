/*
 * Closes the held descriptor on reset, destruction and move assignment, leaving -1 behind so none
 * is closed twice.
 */
#include "process/unique_fd.hpp"

#include <unistd.h>

namespace lumetra {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() { reset(); }

void UniqueFd::reset() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace lumetra
