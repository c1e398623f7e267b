/*
 * Appends JSON text piece by piece to the writer's `out`, with `has_member` as a stack that has
 * one flag per open container. Opening pushes a flag, starting a key or element uses it to decide
 * on the comma, and closing pops it. Callers begin a container, start each item with a key or
 * element call, write one value for it, and end the container; the field helpers bundle key and
 * value. The order of calls is not checked, so a wrong sequence yields malformed text.
 */
#include "json/json_writer.hpp"

#include "json/json_number_text.hpp"

namespace lumetra {
namespace {

const char hex_digits[] = "0123456789abcdef";

// The indent follows the number of containers still open: with two open, the next line starts with
// four blanks.
void new_line(JsonWriter& writer) {
  writer.out += '\n';
  writer.out.append(writer.has_member.size() * 2, ' ');
}

void open(JsonWriter& writer, char bracket) {
  writer.out += bracket;
  writer.has_member.push_back(false);
}

// The flag is popped before the line break so that the bracket lines up with the line that opened
// its container. It is copied into a bool first, since back() of a vector<bool> is a proxy for the
// very element being removed.
void close(JsonWriter& writer, char bracket) {
  bool had_member = writer.has_member.back();
  writer.has_member.pop_back();
  if (writer.pretty && had_member) new_line(writer);
  writer.out += bracket;
}

// Needs an open container, because back() on an empty `has_member` is undefined. The first item
// finds false and writes no comma; later ones find true.
void start_item(JsonWriter& writer) {
  if (writer.has_member.back()) writer.out += ',';
  writer.has_member.back() = true;
  if (writer.pretty) new_line(writer);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  // Unsigned matters here: where char is signed, the bytes of non-ASCII text would be negative,
  // pass the `c < 0x20` test and be escaped by mistake.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex_digits[c >> 4];
          out += hex_digits[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void begin_object(JsonWriter& writer) { open(writer, '{'); }
void end_object(JsonWriter& writer) { close(writer, '}'); }
void begin_array(JsonWriter& writer) { open(writer, '['); }
void end_array(JsonWriter& writer) { close(writer, ']'); }

// One value has to follow, as the text now ends in a colon.
void write_key(JsonWriter& writer, std::string_view key) {
  start_item(writer);
  append_json_string(writer.out, key);
  writer.out += writer.pretty ? ": " : ":";
}

// Has to come before each list value, including nested containers; without it 1 and 2 would run
// together as [12].
void write_element(JsonWriter& writer) { start_item(writer); }

void write_null(JsonWriter& writer) { writer.out += "null"; }
void write_bool(JsonWriter& writer, bool value) { writer.out += value ? "true" : "false"; }
void write_u64(JsonWriter& writer, std::uint64_t value) { writer.out += std::to_string(value); }
void write_i64(JsonWriter& writer, std::int64_t value) { writer.out += std::to_string(value); }
void write_f32(JsonWriter& writer, float value) { append_f32_text(writer.out, value); }
void write_f64(JsonWriter& writer, double value) { append_f64_text(writer.out, value); }
void write_string(JsonWriter& writer, std::string_view value) {
  append_json_string(writer.out, value);
}

// Visits the stored kind and calls itself for nested values, so the call depth grows with the
// nesting of the value. It writes no separator of its own, which lets it serve as a whole document
// or after a key or element.
void write_json_value(JsonWriter& writer, const JsonValue& value) {
  struct Write {
    JsonWriter& w;
    void operator()(std::nullptr_t) const { write_null(w); }
    void operator()(bool b) const { write_bool(w, b); }
    void operator()(std::uint64_t n) const { write_u64(w, n); }
    void operator()(std::int64_t n) const { write_i64(w, n); }
    void operator()(double d) const { write_f64(w, d); }
    void operator()(const std::string& s) const { write_string(w, s); }
    void operator()(const JsonArray& array) const {
      begin_array(w);
      for (const auto& element : array) {
        write_element(w);
        write_json_value(w, element);
      }
      end_array(w);
    }
    void operator()(const JsonObject& object) const {
      begin_object(w);
      // Members go out in stored order, with no sorting or removal of repeated keys here.
      for (const auto& member : object) {
        write_key(w, member.key);
        write_json_value(w, member.value);
      }
      end_object(w);
    }
  };
  std::visit(Write{writer}, value.data);
}

void write_bool_field(JsonWriter& writer, std::string_view key, bool value) {
  write_key(writer, key);
  write_bool(writer, value);
}

void write_u64_field(JsonWriter& writer, std::string_view key, std::uint64_t value) {
  write_key(writer, key);
  write_u64(writer, value);
}

void write_f32_field(JsonWriter& writer, std::string_view key, float value) {
  write_key(writer, key);
  write_f32(writer, value);
}

void write_string_field(JsonWriter& writer, std::string_view key, std::string_view value) {
  write_key(writer, key);
  write_string(writer, value);
}

void write_optional_string_field(JsonWriter& writer, std::string_view key,
                                 const std::optional<std::string>& value) {
  // The key is written in either case, so an absent value shows up as null and not as a missing
  // member.
  write_key(writer, key);
  if (value) {
    write_string(writer, *value);
  } else {
    write_null(writer);
  }
}

void write_optional_u64_field(JsonWriter& writer, std::string_view key,
                              std::optional<std::uint64_t> value) {
  write_key(writer, key);
  if (value) {
    write_u64(writer, *value);
  } else {
    write_null(writer);
  }
}

void write_string_list_field(JsonWriter& writer, std::string_view key,
                             const std::vector<std::string>& values) {
  write_key(writer, key);
  begin_array(writer);
  for (const auto& value : values) {
    write_element(writer);
    write_string(writer, value);
  }
  end_array(writer);
}

void write_string_list_map_field(JsonWriter& writer, std::string_view key,
                                 const std::map<std::string, std::vector<std::string>>& values) {
  write_key(writer, key);
  begin_object(writer);
  // std::map iterates in ascending key order, so equal maps give equal text. Each list is written
  // as a member of the object just opened.
  for (const auto& [name, list] : values) write_string_list_field(writer, name, list);
  end_object(writer);
}

}  // namespace lumetra
