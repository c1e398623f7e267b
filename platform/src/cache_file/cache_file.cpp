/*
 * Makes temporary files that have no name in the folder, fills them and maps them read-only.
 * create_cache_file asks the kernel for an unnamed file and falls back to create_named_cache_file,
 * which creates a random name and unlinks it. The descriptor then goes to write_all, and
 * ReadOnlyMapping::map takes it over last, because the mapped length is the file's size at that
 * moment. Failures come back as text in std::expected.
 */
#include "cache_file/cache_file.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <random>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "files/os_error.hpp"
#include "process/path_text.hpp"

namespace lumetra {
namespace {

constexpr int kMaxNameAttempts = 65536;
constexpr std::string_view kNameCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Names only need to be unlikely to collide, not unpredictable: a fast generator per call,
// seeded from one kept per thread, reseeded from the kernel after a few collisions.
std::uint64_t thread_seed() {
  // The random device is read once per thread; later calls draw the next value from this
  // generator, so two calls on one thread start from different seeds.
  thread_local std::mt19937_64 seeds{std::random_device{}()};
  return seeds();
}

std::string random_name(std::minstd_rand& generator) {
  std::string name = ".tmp";
  std::uniform_int_distribution<std::size_t> pick(0, kNameCharacters.size() - 1);
  for (int i = 0; i < 6; ++i) name += kNameCharacters[pick(generator)];
  return name;
}

std::string quoted_path(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    // Backslashes and quotes are escaped so the closing quote stays unambiguous: a"b comes out as
    // "a\"b".
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::expected<UniqueFd, std::string> create_named_cache_file(const std::filesystem::path& folder) {
  std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(thread_seed()));
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    if (attempt == 3) {
      // Attempts 0 to 2 have collided by now, so the sequence may be one that another process is
      // also walking. If getrandom fails, the old sequence simply goes on.
      std::uint64_t fresh = 0;
      if (::getrandom(&fresh, sizeof fresh, 0) == sizeof fresh) generator.seed(static_cast<unsigned>(fresh));
    }
    const auto path = folder / random_name(generator);
    // O_EXCL makes an existing name fail with EEXIST instead of opening somebody else's file; the
    // loop then draws another name.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST || errno == EADDRINUSE) continue;
      return std::unexpected(os_error_text(errno));
    }
    // The open descriptor keeps the file's contents after its name is gone.
    if (::unlink(path.c_str()) != 0) return std::unexpected(os_error_text(errno));
    return fd;
  }
  return std::unexpected("too many temporary files exist at path " + quoted_path(folder.native()));
}

std::expected<UniqueFd, std::string> create_cache_file(const std::filesystem::path& folder) {
  // c_str() would end at an embedded NUL and open a different, shorter path.
  if (path_has_nul(folder.native())) return std::unexpected(nul_in_path_text());
  std::error_code error;
  const auto absolute = std::filesystem::absolute(folder, error);
  if (error) return std::unexpected(os_error_text(error.value()));
  UniqueFd fd(::open(absolute.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) return fd;
  // These say the file system cannot make unnamed files; anything else is a real failure.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(os_error_text(errno));
  return create_named_cache_file(absolute);
}

std::expected<void, std::string> write_all(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    // Without this a write that makes no progress would loop forever.
    if (written == 0) return std::unexpected(os_error_text(EIO));
    // Drops what was taken: if 4 of 10 bytes were written, the next pass offers the remaining 6.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<ReadOnlyMapping, std::string> ReadOnlyMapping::map(UniqueFd fd) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error_text(errno));
  const auto length = static_cast<std::size_t>(info.st_size);
  // mmap rejects a zero length, so an empty file gets the same EINVAL without the call.
  if (length == 0) return std::unexpected(os_error_text(EINVAL));
  void* address = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (address == MAP_FAILED) return std::unexpected(os_error_text(errno));
  return ReadOnlyMapping(address, length);  // `fd` closes here; the mapping keeps the file
}

ReadOnlyMapping::ReadOnlyMapping(void* address, std::size_t length) noexcept : address_(address), length_(length) {}

// The source is left null and empty, so its destructor unmaps nothing and the range has one owner.
ReadOnlyMapping::ReadOnlyMapping(ReadOnlyMapping&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), length_(std::exchange(other.length_, 0)) {}

ReadOnlyMapping& ReadOnlyMapping::operator=(ReadOnlyMapping&& other) noexcept {
  // Self-assignment would otherwise unmap the range that the object goes on to hold.
  if (this != &other) {
    if (address_) ::munmap(address_, length_);
    address_ = std::exchange(other.address_, nullptr);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

ReadOnlyMapping::~ReadOnlyMapping() {
  if (address_) ::munmap(address_, length_);
}

}  // namespace lumetra
