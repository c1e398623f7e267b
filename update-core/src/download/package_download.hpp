#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "manifest/manifest.hpp"

namespace lumetra {

/// The name of a verified package in the downloads folder: its digest followed by this.
inline constexpr std::string_view kPackageExtension = ".run";
/// The name of the partial file of a package: its digest followed by this.
inline constexpr std::string_view kPartialExtension = ".part";
/// Download attempts before a download gives up.
inline constexpr int kDownloadAttempts = 3;
/// Least spacing of two progress reports, except the one for the whole package.
inline constexpr std::chrono::milliseconds kProgressInterval{151};

/// Everything one download task needs, copied when the download starts.
struct DownloadJob {
  std::string publicKey;  ///< base64 minisign public key that signs packages
  bool testSource = false;
  std::optional<std::filesystem::path> testCaFile;
  Artifact artifact;                      ///< this platform's package of the release
  std::filesystem::path downloadsFolder;  ///< "downloads" in the updates folder; made when missing
  std::chrono::milliseconds retryWait{1000};  ///< wait after attempt 1; doubled after attempt 2
};

/// Receives progress: bytes of the package in the partial file, its size, and the attempt (0 when an
/// already verified package is found). Called on the download thread, already spaced by the interval.
using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t total, std::uint8_t attempt)>;

/// Downloads the job's package into "<sha256>.part", resuming a partial file with a byte range, in up
/// to three attempts, and moves it to "<sha256>.run" once its size, SHA-256 and signature verify. An
/// already verified package is reused without a request. Returns the package path or the failure text
/// (after three failed attempts, the last text with the retry suffix). Blocks for the whole transfer
/// (up to 600 s per wait); run it on a worker thread. Never holds the package in memory.
std::expected<std::filesystem::path, std::string> download_package(const DownloadJob& job,
                                                                   const DownloadProgress& progress);

/// The complete check of a package file: size, SHA-256 and minisign signature against `artifact`.
/// Only reads the file. Blocks while it reads; any thread.
std::expected<void, std::string> verify_downloaded_file(std::string_view public_key, const Artifact& artifact,
                                                        const std::filesystem::path& file);

/// The prehashed minisign check of a file's content, read in 64 KiB blocks.
std::expected<void, std::string> verify_package_signature(std::string_view public_key, std::string_view signature,
                                                          const std::filesystem::path& file);

/// This build's package in a manifest's platforms, or null.
const Artifact* find_platform_artifact(const std::map<std::string, Artifact>& platforms);

/// Whether a progress report is due `since_last` after the previous one; the whole package always is.
bool progress_report_due(std::chrono::steady_clock::duration since_last, std::uint64_t received, std::uint64_t total);

}  // namespace lumetra
