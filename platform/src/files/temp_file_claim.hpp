#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "process/unique_fd.hpp"

namespace lumetra {

/// Proof that a temporary file was made by this user's program on this machine since it booted, and whether
/// its maker still runs: a lock file named after the file's folder and name, kept in a private per-user,
/// per-boot folder outside the folder written to, taken before the file is made and held until it is gone.
/// The lock, not the process id in the file's name, tells a live maker from an ended one, so it holds across
/// PID namespaces and never confuses a reused id.
class TempFileClaim {
 public:
  /// Claims the name `name` in `folder` before the file is made; empty when no private claim folder can be
  /// had or a live maker holds the name (a file made without a claim is never taken for a leftover).
  /// Blocks on I/O; any thread.
  static std::optional<TempFileClaim> take(const std::filesystem::path& folder, std::string_view name);

  /// The file was made under this claim; a claim that an ended maker left is now this one's to remove.
  void made_file() noexcept { inherited_ = false; }

  /// Keeps the claim, held, until the process ends, as a maker killed mid-write leaves it.
  void hold_until_exit() noexcept { (void)lock_.release(); }

  TempFileClaim(TempFileClaim&& other) noexcept = default;
  TempFileClaim& operator=(TempFileClaim&&) = delete;
  TempFileClaim(const TempFileClaim&) = delete;
  TempFileClaim& operator=(const TempFileClaim&) = delete;
  /// Withdraws the claim (removes the lock file, then releases the lock); an inherited claim whose name this
  /// maker did not make is only released, so that the ended maker's file stays known as a leftover.
  ~TempFileClaim();

 private:
  TempFileClaim(UniqueFd lock, std::filesystem::path path, bool inherited)
      : lock_(std::move(lock)), path_(std::move(path)), inherited_(inherited) {}
  UniqueFd lock_;
  std::filesystem::path path_;
  bool inherited_ = false;
};

/// What the claim folder says of the file `name` in the open folder `folder_fd`.
enum class ClaimState {
  unclaimed,  ///< no claim: made by hand, by another user, machine or boot, or by a writer without a claim
  held,       ///< its maker still holds it
  abandoned,  ///< claimed by a maker that has ended
};

namespace detail {
/// A claim locked by the caller, or the state that keeps it from being an abandoned one.
struct LockedClaim {
  ClaimState state = ClaimState::unclaimed;
  UniqueFd lock;
  std::filesystem::path path;
};
LockedClaim lock_abandoned_claim(int folder_fd, std::string_view name);
void drop_claim(LockedClaim& claim) noexcept;
}  // namespace detail

/// Looks up the claim of `name` in the open folder `folder_fd`. For an abandoned claim, `on_abandoned` runs
/// while the claim is locked, so no new maker can take the name meanwhile; the claim is removed afterwards.
/// Blocks on I/O.
template <class OnAbandoned>
ClaimState settle_claim(int folder_fd, std::string_view name, OnAbandoned on_abandoned) {
  detail::LockedClaim claim = detail::lock_abandoned_claim(folder_fd, name);
  if (claim.state != ClaimState::abandoned) return claim.state;
  on_abandoned();
  detail::drop_claim(claim);
  return ClaimState::abandoned;
}

}  // namespace lumetra
