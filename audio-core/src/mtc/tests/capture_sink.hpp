#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "mtc/midi_connections.hpp"
#include "mtc_reference.hpp"

namespace lumetra::test {

/// What happened to the test's MIDI connections, in order ("send", "reset", "close output", ...).
struct ConnectionLog {
  std::mutex mutex;
  std::vector<MidiMessage> sent;
  std::vector<std::string> calls;
  /// Sends fail while this many remain (-1: never).
  int failSendsFrom = -1;

  std::vector<MidiMessage> messages() {
    std::lock_guard lock(mutex);
    return sent;
  }
  std::vector<std::string> history() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

/// An output port that records every message into a log shared with the test.
class CaptureSink final : public MidiOutputSink {
 public:
  explicit CaptureSink(ConnectionLog& log) : log_(log) {}
  std::expected<void, std::string> send(std::span<const std::uint8_t> message) override {
    std::lock_guard lock(log_.mutex);
    if (log_.failSendsFrom >= 0 && static_cast<int>(log_.sent.size()) >= log_.failSendsFrom) {
      log_.calls.push_back("failed send");
      return std::unexpected("device removed");
    }
    log_.sent.emplace_back(message.begin(), message.end());
    log_.calls.push_back("send");
    return {};
  }
  void reset() override { note("reset"); }
  void close() override { note("close output"); }

 private:
  void note(const char* call) {
    std::lock_guard lock(log_.mutex);
    log_.calls.push_back(call);
  }
  ConnectionLog& log_;
};

/// An input port that only notes its closing.
class LoggedInput final : public MidiInputConnection {
 public:
  explicit LoggedInput(ConnectionLog& log) : log_(log) {}
  void close() override {
    std::lock_guard lock(log_.mutex);
    log_.calls.push_back("close input");
  }

 private:
  ConnectionLog& log_;
};

}  // namespace lumetra::test
