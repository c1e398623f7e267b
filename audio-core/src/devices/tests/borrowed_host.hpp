/*
 * Wraps an audio host in an object that can be owned and destroyed without touching the host
 * itself. The factory makes such a wrapper on each call, and every wrapper forwards to the same
 * host, so the streams an engine builds are the ones the test's host made.
 */
#pragma once

// Hands an engine a host the test keeps: the engine thread owns what its factory makes, while the
// test still drives (renders, fails) the same host.

#include <memory>

#include "audio/audio_host.hpp"
#include "engine/engine_thread.hpp"

namespace lumetra::test {

// Each method passes its arguments and the host's result through unchanged, errors included. A
// virtual method with a default body added to AudioHost needs a forward here too, or the wrapper
// would answer with the default instead of the host's own version.
class BorrowedHost final : public AudioHost {
 public:
  explicit BorrowedHost(AudioHost& host) : host_(host) {}
  std::expected<std::optional<AudioDevice>, std::string> default_output_device() override {
    return host_.default_output_device();
  }
  std::expected<std::vector<AudioDevice>, std::string> output_devices() override { return host_.output_devices(); }
  std::expected<std::vector<AudioDevice>, std::string> input_devices() override { return host_.input_devices(); }
  std::expected<std::string, std::string> device_name(AudioDevice d) override { return host_.device_name(d); }
  bool cycle_aligned() const override { return host_.cycle_aligned(); }
  std::expected<DeviceConfig, std::string> default_output_config(AudioDevice d) override {
    return host_.default_output_config(d);
  }
  std::expected<DeviceConfig, std::string> default_input_config(AudioDevice d) override {
    return host_.default_input_config(d);
  }
  std::expected<std::vector<ConfigRange>, std::string> supported_output_configs(AudioDevice d) override {
    return host_.supported_output_configs(d);
  }
  std::expected<std::unique_ptr<AudioStream>, std::string> build_output_stream(AudioDevice d, const StreamConfig& c,
                                                                               OutputDataCallback data,
                                                                               StreamErrorCallback error) override {
    // The callbacks arrive by value and are moved on, so the lent host ends up holding the
    // engine's own; the returned stream belongs to the caller.
    return host_.build_output_stream(d, c, std::move(data), std::move(error));
  }
  std::expected<std::unique_ptr<AudioStream>, std::string> build_input_stream(AudioDevice d, const StreamConfig& c,
                                                                              InputDataCallback data,
                                                                              StreamErrorCallback error) override {
    return host_.build_input_stream(d, c, std::move(data), std::move(error));
  }

 private:
  // A plain reference: destroying the wrapper leaves the host running.
  AudioHost& host_;
};

/// A factory for engine starts that lends `host`, which must outlive the engine.
inline AudioHostFactory borrow(AudioHost& host) {
  // Captures the caller's host, not the parameter, so the factory stays valid after borrow
  // returns. The return type is spelled out because the wrapper has to be converted to a pointer
  // to AudioHost.
  return [&host]() -> std::expected<std::unique_ptr<AudioHost>, std::string> {
    return std::make_unique<BorrowedHost>(host);
  };
}

}  // namespace lumetra::test
