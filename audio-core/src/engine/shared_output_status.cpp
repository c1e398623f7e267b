#include "engine/shared_output_status.hpp"

#include "engine/sequence_counter.hpp"

namespace lumetra {

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
}

void publish_output_status(SharedOutputStatus& status, std::uint64_t cueId, std::uint64_t frame, float peak,
                           bool playing) noexcept {
  begin_publication(status.seq);
  status.cueId.store(cueId, relaxed);
  status.frame.store(frame, relaxed);
  status.playing.store(playing, relaxed);
  status.peak.store(peak, relaxed);
  status.callbacks.fetch_add(1, relaxed);
  end_publication(status.seq);
}

OutputStatusSnapshot read_output_snapshot(const SharedOutputStatus& status) noexcept {
  OutputStatusSnapshot snapshot;
  read_consistent(status.seq, [&] {
    snapshot.cueId = status.cueId.load(relaxed);
    snapshot.frame = status.frame.load(relaxed);
    snapshot.callbacks = status.callbacks.load(relaxed);
    snapshot.peak = status.peak.load(relaxed);
    snapshot.playing = status.playing.load(relaxed);
  });
  return snapshot;
}

OutputStatus read_output_status(const SharedOutputStatus& status, const std::string& device,
                                std::uint32_t outputRate, std::uint16_t outputChannels,
                                std::optional<std::uint32_t> bufferFrames) {
  const OutputStatusSnapshot snapshot = read_output_snapshot(status);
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
