/*
 * Fetches one package over HTTPS, resuming what an earlier attempt left behind, and gives it its
 * final name once the checks pass. A job goes through the URL and metadata checks, then a look for
 * a package already verified, then the attempt loop, which shares one client and one progress
 * reporter. An attempt streams the body into the partial file, reads that file back to check size,
 * digest and signature, and renames it. The partial file carries progress between attempts: its
 * length decides what the next request asks for.
 */
#include "download/package_download.hpp"

#include <system_error>
#include <thread>
#include <vector>

#include "acceptance/manifest_acceptance.hpp"
#include "config/updater_config.hpp"
#include "endpoint/update_client.hpp"
#include "files/os_error.hpp"
#include "signature/prehashed_signature.hpp"
#include "signature/sha256.hpp"
#include "updater_io/stream_file.hpp"
#include "url/update_url.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlock = 65536;
constexpr std::string_view kRetrySuffix = "；已重试 3 次，旧版未改变，可再次下载";

// The returned source holds a reference, so the StreamFile must outlive it.
ByteSource file_source(StreamFile& file) {
  return [&file](std::span<std::uint8_t> buffer) { return file.read(buffer); };
}

std::string error_text(const std::error_code& error) { return os_error_text(error.value()); }

// Throttles progress to the interval, the report of the whole package excepted.
struct ProgressReporter {
  const DownloadProgress& progress;
  // Starts at construction, so a first report within 151 ms is dropped unless the package is
  // complete.
  Clock::time_point last = Clock::now();

  void report(std::uint64_t received, std::uint64_t total, std::uint8_t attempt) {
    if (!progress_report_due(Clock::now() - last, received, total)) return;
    if (progress) progress(received, total, attempt);
    last = Clock::now();
  }
};

struct Attempt {
  const DownloadJob& job;
  HttpsClient& client;
  ProgressReporter& reporter;
  std::uint8_t number;
  fs::path partial;
  fs::path package;

  void drop_partial() const {
    std::error_code ignored;
    fs::remove(partial, ignored);
  }

  std::expected<fs::path, std::string> run() {
    const std::uint64_t size = job.artifact.bytes;
    std::error_code error;
    std::uint64_t offset = 0;
    // A missing file sets the error and leaves the offset at 0, which requests the whole package.
    if (const auto existing = fs::file_size(partial, error); !error) offset = existing;

    // A partial file as long as the package is never trusted in place.
    if (offset >= size) {
      if (fs::remove(partial, error); error) return std::unexpected(error_text(error));
      offset = 0;
    }
    const auto address = check_update_url(job.artifact.url, job.testSource);
    if (!address) return std::unexpected(address.error());

    std::vector<HttpHeader> headers;
    if (offset > 0) headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
    const auto head = client.get(serialize_url(*address), headers);
    if (!head) return std::unexpected(std::string("下载连接中断"));

    if (head->status == 200) {
      // A 200 carries the package from its first byte even if a range was asked for; offset 0
      // makes the open below empty the partial file instead of appending a second copy of its
      // start.
      offset = 0;
    } else if (head->status == 206) {
      // With 1000 of 200000 bytes held, the header must read exactly "bytes 1000-199999/200000";
      // the body of another range would be appended at the wrong place.
      const std::string expected =
          "bytes " + std::to_string(offset) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
      if (find_header(*head, "Content-Range") != expected) {
        drop_partial();
        return std::unexpected(std::string("服务器返回了错误的下载范围"));
      }
    } else if (head->status == 416) {
      drop_partial();
      return std::unexpected(std::string("下载范围失效，正在重试"));
    } else {
      return std::unexpected("下载服务返回 HTTP " + std::to_string(head->status));
    }

    auto file = StreamFile::open_for_append(partial, offset == 0);
    if (!file) return std::unexpected(file.error());

    std::uint64_t received = offset;
    std::vector<std::uint8_t> buffer(kBlock);
    for (;;) {
      reporter.report(received, size, number);
      const auto count = client.read_body(buffer);
      // What was written so far stays, and the next attempt resumes from the file's length.
      if (!count) return std::unexpected(std::string("下载中断，将保留进度重试"));
      if (*count == 0) break;
      received += *count;
      // Tested before the write, so the block that crosses the signed size does not reach the
      // partial file.
      if (received > size) {
        (void)file->close();
        drop_partial();
        return std::unexpected(std::string("更新文件超过签名大小"));
      }
      if (auto written = file->write_all(std::string_view(reinterpret_cast<const char*>(buffer.data()), *count));
          !written) {
        return std::unexpected(written.error());
      }
    }
    if (auto flushed = file->flush_to_disk(); !flushed) return std::unexpected(flushed.error());
    if (auto closed = file->close(); !closed) return std::unexpected(closed.error());
    if (received != size) return std::unexpected(std::string("更新文件不完整"));

    // Reads the whole file back, so bytes kept from earlier attempts are covered as well. A
    // full-length file that fails has nothing left to resume, hence the deletion.
    if (auto verified = verify_downloaded_file(job.publicKey, job.artifact, partial); !verified) {
      drop_partial();
      return std::unexpected(verified.error());
    }
    // A file found here did not pass the check in download_package. If it cannot be removed, the
    // verified partial file stays and the attempt fails.
    if (fs::exists(package, error)) {
      if (fs::remove(package, error); error) return std::unexpected(error_text(error));
    }
    if (fs::rename(partial, package, error); error) return std::unexpected(error_text(error));
    return package;
  }
};

}  // namespace

bool progress_report_due(std::chrono::steady_clock::duration since_last, std::uint64_t received, std::uint64_t total) {
  if (received == total) return true;
  // Flooring drops part milliseconds: 150.999 ms counts as 150 and is not due, 151 ms is.
  return std::chrono::floor<std::chrono::milliseconds>(since_last) >= kProgressInterval;
}

const Artifact* find_platform_artifact(const std::map<std::string, Artifact>& platforms) {
  const auto found = platforms.find(std::string(kPlatformKey));
  // The pointer leads into the caller's map and lasts as long as that entry.
  return found == platforms.end() ? nullptr : &found->second;
}

std::expected<void, std::string> verify_package_signature(std::string_view public_key, std::string_view signature,
                                                          const std::filesystem::path& file) {
  auto opened = StreamFile::open_for_reading(file);
  if (!opened) return std::unexpected(opened.error());
  return verify_prehashed_signature(public_key, signature, file_source(*opened));
}

std::expected<void, std::string> verify_downloaded_file(std::string_view public_key, const Artifact& artifact,
                                                        const std::filesystem::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error) return std::unexpected(error_text(error));
  if (size != artifact.bytes) return std::unexpected(std::string("更新文件大小不符"));

  auto opened = StreamFile::open_for_reading(file);
  if (!opened) return std::unexpected(opened.error());
  // Hashing uses up this stream, so the signature check opens the file again for itself.
  const auto digest = sha256_hex(file_source(*opened));
  if (!digest) return std::unexpected(digest.error());
  if (*digest != artifact.sha256) return std::unexpected(std::string("更新文件 SHA-256 校验失败"));

  return verify_package_signature(public_key, artifact.signature, file);
}

std::expected<std::filesystem::path, std::string> download_package(const DownloadJob& job,
                                                                   const DownloadProgress& progress) {
  ProgressReporter reporter{progress};
  const Artifact& artifact = job.artifact;
  // This and the metadata check run before the folder is made, so a refused job leaves nothing on
  // disk and its text lacks the retry suffix.
  if (auto address = check_update_url(artifact.url, job.testSource); !address) {
    return std::unexpected(address.error());
  }
  if (auto metadata = check_artifact_metadata(artifact); !metadata) return std::unexpected(metadata.error());

  std::error_code error;
  fs::create_directories(job.downloadsFolder, error);
  if (error) return std::unexpected(error_text(error));

  // The digest names both files; the metadata rule has made it 64 lower-case hexadecimal digits.
  const fs::path package = job.downloadsFolder / (artifact.sha256 + std::string(kPackageExtension));
  const fs::path partial = job.downloadsFolder / (artifact.sha256 + std::string(kPartialExtension));
  // A package that fails here is left in place until a new download has been verified and takes
  // its name.
  if (fs::exists(package, error) && verify_downloaded_file(job.publicKey, artifact, package)) {
    reporter.report(artifact.bytes, artifact.bytes, 0);
    return package;
  }

  auto client = build_update_client(kPackageTimeoutSeconds, job.testCaFile);
  if (!client) return std::unexpected(client.error());

  std::string last_error;
  for (int number = 1; number <= kDownloadAttempts; ++number) {
    Attempt attempt{job, *client, reporter, static_cast<std::uint8_t>(number), partial, package};
    auto result = attempt.run();
    // An attempt may return with part of the body unread, so the exchange is dropped before the
    // client is used again.
    client->abandon();
    if (result) return result;
    last_error = std::move(result.error());
    // With the default of 1000 ms the waits are 1 s and 2 s; the third failure returns without
    // waiting.
    if (number < kDownloadAttempts) std::this_thread::sleep_for(job.retryWait * (1 << (number - 1)));
  }
  return std::unexpected(last_error + std::string(kRetrySuffix));
}

}  // namespace lumetra
