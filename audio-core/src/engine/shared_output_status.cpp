/*
 * Carries playback state from the output callback to other threads without a lock. The writer
 * raises `seq` to odd, stores, then raises it to even; readers repeat their loads until both looks
 * at `seq` give the same even value. A status record joins one such snapshot with the fault flag
 * and the caller's device details.
 */
#include "engine/shared_output_status.hpp"

#include "engine/sequence_counter.hpp"

namespace lumetra {

void publish_output_status(SharedOutputStatus& status, std::uint64_t cueId, std::uint64_t frame, float peak,
                           bool playing) noexcept {
  begin_publication(status.seq);
  status.cueId.store(cueId, kGuardedStore);
  status.frame.store(frame, kGuardedStore);
  status.playing.store(playing, kGuardedStore);
  status.peak.store(peak, kGuardedStore);
  status.callbacks.fetch_add(1, std::memory_order_acq_rel);
  end_publication(status.seq);
}

OutputStatusSnapshot read_output_snapshot(const SharedOutputStatus& status) noexcept {
  OutputStatusSnapshot snapshot;
  // May run more than once, so it only overwrites the local snapshot.
  read_consistent(status.seq, [&] {
    snapshot.cueId = status.cueId.load(kGuardedLoad);
    snapshot.frame = status.frame.load(kGuardedLoad);
    snapshot.callbacks = status.callbacks.load(kGuardedLoad);
    snapshot.peak = status.peak.load(kGuardedLoad);
    snapshot.playing = status.playing.load(kGuardedLoad);
  });
  return snapshot;
}

OutputStatus read_output_status(const SharedOutputStatus& status, const std::string& device, std::uint32_t outputRate,
                                std::uint16_t outputChannels, std::optional<std::uint32_t> bufferFrames) {
  const OutputStatusSnapshot snapshot = read_output_snapshot(status);
  // Read outside `seq`, which does not guard it. One load feeds both fields below, so a record
  // never reports playing and fault together.
  const bool fault = status.fault.load(std::memory_order_acquire);
  return OutputStatus{
      .cueId = snapshot.cueId,
      .frame = snapshot.frame,
      .playing = snapshot.playing && !fault,
      .callbacks = snapshot.callbacks,
      .peak = snapshot.peak,
      .fault = fault,
      .device = device,
      .outputRate = outputRate,
      .outputChannels = outputChannels,
      .bufferFrames = bufferFrames,
  };
}

}  // namespace lumetra
