/*
 * Turns text into a normalised Url with a state machine that reads one byte per step, and turns a
 * Url back into text. parse_url checks the encoding, cleans the input and hands it to a Parser,
 * whose states fill in the Url from left to right. The states share one pointer and one text
 * buffer, so each must leave both as the next expects. Hosts go to parse_url_host, and a false
 * result from a step ends the parse with no URL.
 */
#include "url/url.hpp"

#include <cstddef>

#include "url/url_host.hpp"
#include "utf8/utf8.hpp"

namespace lumetra {
namespace {

// Lies outside the byte range 0 to 255, so the end of input cannot be confused with a NUL byte
// inside it.
constexpr int kEnd = -1;

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// None of these sets holds '%', so escapes already in the input pass through unchanged: "%20" does
// not become "%2520".
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) { return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" is special but has no default port, so it must be named separately here.
bool is_special(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

// Only `text` is folded; `lower_case` must already be in lower case.
bool equals_ignoring_case(std::string_view text, std::string_view lower_case) {
  if (text.size() != lower_case.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(static_cast<unsigned char>(text[i])) != lower_case[i]) return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// Leading and trailing C0 controls and spaces go, and so does every tab and line break inside.
std::string clean_input(std::string_view input) {
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) {
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out.push_back(input[i]);
  }
  return out;
}

// Holds the state of one parse. Nothing resets the buffer, flags or result, so each input needs a
// new Parser.
class Parser {
 public:
  explicit Parser(std::string input) : input_(std::move(input)) {}

  std::optional<Url> run() {
    // A state may step back, so the end is reached only when the pointer still rests on it after a step.
    for (pointer_ = 0;; ++pointer_) {
      // The loop adds one after each step, so a state that does --pointer_ makes the next state
      // read the same byte again, while ++pointer_ skips one byte.
      if (!step(at(pointer_))) return std::nullopt;
      if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
    }
    return url_;
  }

 private:
  int at(std::ptrdiff_t i) const {
    if (i < 0 || i >= static_cast<std::ptrdiff_t>(input_.size())) return kEnd;
    return static_cast<unsigned char>(input_[static_cast<std::size_t>(i)]);
  }
  // The bytes after the current one. When the pointer rests on the end, `next` is size + 1, which
  // substr would reject with an exception, hence the check.
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next <= input_.size() ? std::string_view(input_).substr(next) : std::string_view{};
  }
  bool special() const { return is_special(url_.scheme); }
  // Also ends the authority, host and port. A backslash counts as a slash for special schemes
  // only.
  bool is_path_end(int c) const { return c == kEnd || c == '/' || c == '?' || c == '#' || (special() && c == '\\'); }

  void shorten_path() {
    if (url_.scheme == "file" && url_.path.size() == 1 && is_normalized_windows_drive_letter(url_.path[0])) return;
    if (!url_.path.empty()) url_.path.pop_back();
  }

  bool step(int c) {
    switch (state_) {
      case State::SchemeStart:
        if (!is_alpha(c)) return false;  // no scheme, and there is no base URL to fall back on
        buffer_.push_back(lower(c));
        state_ = State::Scheme;
        return true;
      case State::Scheme: return scheme(c);
      case State::SpecialAuthoritySlashes:
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining().starts_with('/')) {
          ++pointer_;
        } else {
          --pointer_;
        }
        return true;
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          --pointer_;
        }
        return true;
      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          --pointer_;
        }
        return true;
      case State::Authority: return authority(c);
      case State::Host: return host(c);
      case State::Port: return port(c);
      case State::File:
        // Empty rather than absent, so that the serialiser still writes "//" for file URLs.
        url_.host = "";
        if (c == '/' || c == '\\') {
          state_ = State::FileSlash;
        } else {
          state_ = State::Path;
          --pointer_;
        }
        return true;
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::FileHost;
        } else {
          state_ = State::Path;
          --pointer_;
        }
        return true;
      case State::FileHost: return file_host(c);
      case State::PathStart: return path_start(c);
      case State::Path: return path(c);
      case State::OpaquePath:
        if (c == '?') {
          url_.query = "";
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment = "";
          state_ = State::Fragment;
        } else if (c != kEnd) {
          percent_encode_byte(url_.path[0], static_cast<unsigned char>(c), in_c0_control_set);
        }
        return true;
      case State::Query: return query(c);
      case State::Fragment:
        if (c != kEnd) percent_encode_byte(*url_.fragment, static_cast<unsigned char>(c), in_fragment_set);
        return true;
    }
    return false;
  }

  bool scheme(int c) {
    if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_.push_back(lower(c));
      return true;
    }
    if (c != ':') return false;
    url_.scheme = std::move(buffer_);
    buffer_.clear();
    if (url_.scheme == "file") {
      state_ = State::File;
    } else if (special()) {
      state_ = State::SpecialAuthoritySlashes;
    } else if (remaining().starts_with('/')) {
      state_ = State::PathOrAuthority;
      ++pointer_;
    } else {
      url_.opaquePath = true;
      // The opaque path state appends to path[0], so that element has to exist before it runs.
      url_.path.assign(1, "");
      state_ = State::OpaquePath;
    }
    return true;
  }

  bool authority(int c) {
    if (c == '@') {
      // An earlier '@' turned out to belong to the credentials, so it is put back in encoded form:
      // "a@b@host" gives the user name "a%40b".
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (const char byte : buffer_) {
        // Only the first ':' separates name from password; later ones are encoded as "%3A".
        if (byte == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        percent_encode_byte(password_token_seen_ ? url_.password : url_.username, static_cast<unsigned char>(byte),
                            in_userinfo_set);
      }
      buffer_.clear();
      return true;
    }
    if (is_path_end(c)) {
      if (at_sign_seen_ && buffer_.empty()) return false;
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::Host;
      return true;
    }
    buffer_.push_back(static_cast<char>(c));
    return true;
  }

  bool host(int c) {
    // Colons inside brackets belong to an IPv6 address and do not start a port.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return false;
      if (!take_host()) return false;
      state_ = State::Port;
      return true;
    }
    if (is_path_end(c)) {
      --pointer_;
      // Special schemes need a host here; other schemes may have an empty one.
      if (special() && buffer_.empty()) return false;
      if (!take_host()) return false;
      state_ = State::PathStart;
      return true;
    }
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_.push_back(static_cast<char>(c));
    return true;
  }

  // Moves the buffered text into the URL as its host and empties the buffer for the port or path
  // that follows. Hosts of non-special schemes are parsed as opaque text.
  bool take_host() {
    auto parsed = parse_url_host(buffer_, !special());
    if (!parsed) return false;
    url_.host = std::move(*parsed);
    buffer_.clear();
    return true;
  }

  bool port(int c) {
    if (is_digit(c)) {
      buffer_.push_back(static_cast<char>(c));
      return true;
    }
    if (!is_path_end(c)) return false;
    if (!buffer_.empty()) {
      std::uint32_t value = 0;
      for (const char digit : buffer_) {
        value = value * 10 + static_cast<std::uint32_t>(digit - '0');
        // Tested after every digit, so `value` stays below 655360 and cannot wrap however many
        // digits follow.
        if (value > 65535) return false;
      }
      if (default_port(url_.scheme) == value) {
        url_.port.reset();
      } else {
        url_.port = static_cast<std::uint16_t>(value);
      }
      buffer_.clear();
    }
    state_ = State::PathStart;
    --pointer_;
    return true;
  }

  bool file_host(int c) {
    if (c == kEnd || c == '/' || c == '\\' || c == '?' || c == '#') {
      --pointer_;
      if (is_windows_drive_letter(buffer_)) {
        state_ = State::Path;  // the buffer becomes the first path segment
        return true;
      }
      if (buffer_.empty()) {
        url_.host = "";
        state_ = State::PathStart;
        return true;
      }
      if (!take_host()) return false;
      // Both spellings of the local machine end up as the empty host.
      if (url_.host == "localhost") url_.host = "";
      state_ = State::PathStart;
      return true;
    }
    buffer_.push_back(static_cast<char>(c));
    return true;
  }

  bool path_start(int c) {
    if (special()) {
      state_ = State::Path;
      if (c != '/' && c != '\\') --pointer_;
    } else if (c == '?') {
      url_.query = "";
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::Fragment;
    } else if (c != kEnd) {
      state_ = State::Path;
      if (c != '/') --pointer_;
    }
    return true;
  }

  // Collects one encoded segment in the buffer and resolves it at the next separator, so dot
  // segments never reach the stored path.
  bool path(int c) {
    if (!is_path_end(c)) {
      percent_encode_byte(buffer_, static_cast<unsigned char>(c), in_path_set);
      return true;
    }
    const bool slash = c == '/' || (special() && c == '\\');
    if (is_double_dot(buffer_)) {
      shorten_path();
      // A final dot segment names a directory, so an empty segment keeps the trailing slash:
      // "/a/b/.." becomes "/a/".
      if (!slash) url_.path.emplace_back();
    } else if (is_single_dot(buffer_)) {
      if (!slash) url_.path.emplace_back();
    } else {
      // Stores "C|" as "C:", the form shorten_path recognises as a drive.
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      url_.path.push_back(buffer_);
    }
    buffer_.clear();
    if (c == '?') {
      url_.query = "";
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::Fragment;
    }
    return true;
  }

  bool query(int c) {
    if (c == '#' || c == kEnd) {
      // Special schemes also encode the single quote. The scheme is long settled by now, so one
      // choice serves the whole query.
      const auto set = special() ? in_special_query_set : in_query_set;
      for (const char byte : buffer_) percent_encode_byte(*url_.query, static_cast<unsigned char>(byte), set);
      buffer_.clear();
      if (c == '#') {
        url_.fragment = "";
        state_ = State::Fragment;
      }
      return true;
    }
    buffer_.push_back(static_cast<char>(c));
    return true;
  }

  std::string input_;
  std::ptrdiff_t pointer_ = 0;
  State state_ = State::SchemeStart;
  // Text of the part being read, be it scheme, authority, host, port, segment or query. A state
  // empties it before handing over, except when file_host passes on a drive letter.
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  Url url_;
};


}  // namespace

std::optional<Url> parse_url(std::string_view input) {
  // The standard parses code points; refusing broken UTF-8 up front lets the rest work on bytes.
  if (!check_utf8({reinterpret_cast<const std::uint8_t*>(input.data()), input.size()})) return std::nullopt;
  // Cleaning removes only whole ASCII bytes, so text that passed the UTF-8 check stays valid.
  return Parser(clean_input(input)).run();
}

// Components are written as stored, without further encoding, so they must already be in the
// encoded form the parser produces.
std::string serialize_url(const Url& url) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += "@";
    }
    out += *url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
  }
  if (url.opaquePath) {
    out += url.path.empty() ? std::string{} : url.path[0];
  } else {
    if (!url.host && url.path.size() > 1 && url.path[0].empty()) out += "/.";
    for (const auto& segment : url.path) out += "/" + segment;
  }
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

}  // namespace lumetra
