#include "files/write_file_atomic.hpp"

#include "files/os_error.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumetra {
namespace {

constexpr int max_tries = 128;

// Shared by every call for the whole run, so concurrent writers never pick the same name.
std::atomic<std::uint64_t> try_counter{0};

struct TempFile {
  int fd = -1;
  std::filesystem::path path;
};

bool is_missing_file_name(const std::filesystem::path& name) {
  return name.empty() || name == "." || name == "..";
}

std::expected<TempFile, std::string> create_temp_file(const std::filesystem::path& folder,
                                                      const std::string& file_name) {
  const long pid = static_cast<long>(getpid());
  for (int attempt = 0; attempt < max_tries; ++attempt) {
    const std::uint64_t try_number = try_counter.fetch_add(1);
    std::filesystem::path path = folder / atomic_temp_file_name(file_name, pid, try_number);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return TempFile{fd, std::move(path)};
    if (errno != EEXIST) return std::unexpected(last_os_error_text());
  }
  return std::unexpected(std::string("无法创建保存用临时文件"));
}

std::expected<void, std::string> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error_text());
    }
    if (written == 0) return std::unexpected(std::string("failed to write whole buffer"));
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::string> copy_file_contents(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(last_os_error_text());
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    std::string error = last_os_error_text();
    ::close(in);
    return std::unexpected(error);
  }
  std::expected<void, std::string> result;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result = std::unexpected(last_os_error_text());
      break;
    }
    if (got == 0) break;
    result = write_all(out, std::string_view(buffer, static_cast<std::size_t>(got)));
    if (!result) break;
  }
  ::close(in);
  if (::close(out) != 0 && result) result = std::unexpected(last_os_error_text());
  return result;
}

// Steps after the temporary file exists; the caller removes it when this fails.
std::expected<void, std::string> fill_and_replace(TempFile& temp, const std::filesystem::path& target,
                                                  std::string_view data,
                                                  const std::optional<std::filesystem::path>& backup) {
  if (auto written = write_all(temp.fd, data); !written) return written;
  if (::fsync(temp.fd) != 0) return std::unexpected(last_os_error_text());
  const int fd = temp.fd;
  temp.fd = -1;
  if (::close(fd) != 0) return std::unexpected(last_os_error_text());

  struct stat target_status {};
  if (backup && ::stat(target.c_str(), &target_status) == 0) {
    if (auto copied = copy_file_contents(target, *backup); !copied) return copied;
  }
  if (::rename(temp.path.c_str(), target.c_str()) != 0) return std::unexpected(last_os_error_text());
  return {};
}

}  // namespace

std::string atomic_temp_file_name(const std::string& file_name, long pid, std::uint64_t try_number) {
  return "." + file_name + ".lumetra-" + std::to_string(pid) + "-" + std::to_string(try_number) + ".tmp";
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view data,
                                                   const std::optional<std::filesystem::path>& backup) {
  // Taken apart lexically: an empty path or a bare root has no folder to hold a temporary file.
  if (target.empty() || (target.has_root_path() && target.relative_path().empty())) {
    return std::unexpected(std::string("无效的文件目录"));
  }
  const std::filesystem::path name = target.filename();
  if (is_missing_file_name(name)) return std::unexpected(std::string("无效的文件名"));
  const std::filesystem::path parent = target.parent_path();
  const std::filesystem::path folder = parent.empty() ? std::filesystem::path(".") : parent;

  auto temp = create_temp_file(folder, name.string());
  if (!temp) return std::unexpected(temp.error());

  auto replaced = fill_and_replace(*temp, target, data, backup);
  if (!replaced) {
    if (temp->fd >= 0) ::close(temp->fd);
    ::unlink(temp->path.c_str());
  }
  return replaced;
}

namespace detail {
std::uint64_t peek_atomic_try_counter() { return try_counter.load(); }
}  // namespace detail

}  // namespace lumetra
