/*
 * Keeps one process-wide record of JACK client names and full port names behind a single mutex.
 * Adding appends an entry and removing erases one match, so a name added twice stays known until
 * it has been removed twice. A port counts as the process's own when its client is recorded or
 * when its full name is.
 */
#include "audio/own_jack_names.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace lumetra {
namespace {

// A name may be held twice (JACK hands a leaving client's name to the next), so entries are counted.
struct OwnNames {
  std::mutex mutex;
  std::vector<std::string> clients;
  std::vector<std::string> ports;
};

OwnNames& own_names() {
  static OwnNames names;
  return names;
}

// The caller holds the mutex. Only the first match is erased, and a name that is not listed
// changes nothing.
void remove_one(std::vector<std::string>& names, std::string_view name) {
  if (auto found = std::ranges::find(names, name); found != names.end()) names.erase(found);
}

}  // namespace

void add_own_jack_client(std::string name) {
  const std::lock_guard lock(own_names().mutex);
  own_names().clients.push_back(std::move(name));
}

void remove_own_jack_client(std::string_view name) {
  const std::lock_guard lock(own_names().mutex);
  remove_one(own_names().clients, name);
}

void add_own_jack_port(std::string full_name) {
  const std::lock_guard lock(own_names().mutex);
  own_names().ports.push_back(std::move(full_name));
}

void remove_own_jack_port(std::string_view full_name) {
  const std::lock_guard lock(own_names().mutex);
  remove_one(own_names().ports, full_name);
}

bool is_own_jack_client(std::string_view name) {
  const std::lock_guard lock(own_names().mutex);
  return std::ranges::find(own_names().clients, name) != own_names().clients.end();
}

bool is_own_jack_port(std::string_view full_name) {
  // This check locks the mutex itself, so it has to finish before the lock below is taken:
  // std::mutex is not recursive. For "synth:out 1" it looks up the client "synth".
  if (const auto colon = full_name.find(':'); colon != std::string_view::npos &&
                                              is_own_jack_client(full_name.substr(0, colon)))
    return true;
  const std::lock_guard lock(own_names().mutex);
  return std::ranges::find(own_names().ports, full_name) != own_names().ports.end();
}

}  // namespace lumetra
