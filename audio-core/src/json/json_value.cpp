/*
 * Builds and searches JSON objects held as sorted vectors, and names values for error messages.
 * Lookup relies on the order that construction sets up, so a vector that skipped that step can
 * make a present key look missing.
 */
#include "json/json_value.hpp"

#include <algorithm>

#include "json/json_messages.hpp"

namespace lumetra {

// Binary search: lower_bound yields the first key not below the wanted one, which may be a
// different key or the end, hence both checks. The returned pointer refers into the vector and is
// valid only while its elements stay in place.
const JsonValue* find_member(const JsonObject& object, std::string_view key) {
  auto it = std::lower_bound(object.begin(), object.end(), key,
                             [](const JsonMember& m, std::string_view k) { return m.key < k; });
  if (it == object.end() || it->key != key) return nullptr;
  return &it->value;
}

JsonObject make_json_object(std::vector<JsonMember> members) {
  // A stable sort keeps repeated keys in text order, so the last of each run is the one to keep.
  std::stable_sort(members.begin(), members.end(),
                   [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; });
  JsonObject object;
  object.reserve(members.size());
  for (auto& member : members) {
    // Equal keys are neighbours after the sort, so comparing with the last kept member is enough:
    // b=1, a=2, b=3 becomes a=2, b=3.
    if (!object.empty() && object.back().key == member.key) {
      object.back().value = std::move(member.value);
    } else {
      object.push_back(std::move(member));
    }
  }
  return object;
}

std::string describe_json_value(const JsonValue& value) {
  struct Describe {
    std::string operator()(std::nullptr_t) const { return "null"; }
    std::string operator()(bool b) const { return describe_bool(b); }
    std::string operator()(std::uint64_t n) const { return describe_unsigned(n); }
    std::string operator()(std::int64_t n) const { return describe_signed(n); }
    std::string operator()(double d) const { return describe_float(d); }
    std::string operator()(const std::string& s) const { return describe_string(s); }
    std::string operator()(const JsonArray&) const { return "sequence"; }
    std::string operator()(const JsonObject&) const { return "map"; }
  };
  return std::visit(Describe{}, value.data);
}

}  // namespace lumetra
