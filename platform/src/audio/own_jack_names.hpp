#pragma once

#include <string>
#include <string_view>

namespace lumetra {

/// The JACK clients and ports this process holds, so that no device or port list offers the program
/// its own. Any thread; takes a short lock of its own and makes no JACK call.
void add_own_jack_client(std::string name);
void remove_own_jack_client(std::string_view name);
void add_own_jack_port(std::string full_name);
void remove_own_jack_port(std::string_view full_name);

/// True for the name of a client of this process.
bool is_own_jack_client(std::string_view name);
/// True for a full port name ("client:port") of a port of this process or of one of its clients.
bool is_own_jack_port(std::string_view full_name);

}  // namespace lumetra
