/*
 * Checks that a manifest, an optional text and a path turn into the expected JSON values, and that
 * bad UTF-8 in a path is an error.
 */
#include "updater/update_json_values.hpp"

#include <gtest/gtest.h>

#include "json/json_cursor.hpp"
#include "json/json_writer.hpp"
#include "updater/update_status.hpp"

namespace lumetra {
namespace {

Manifest sample() {
  return Manifest{1, 9, "stable", "1.4.0", "today", 1800000000, "说明", 7000, "1.0.0", "1.1.0",
                  {{"linux-x86_64", {"https://e/l", 7, std::string(64, 'c'), "c2ln"}},
                   {"a-os", {"https://e/a", 3, std::string(64, 'd'), "c2ln"}}}};
}

TEST(UpdateJsonValues, TheManifestValueEqualsTheWrittenReleaseAndNoticesAnyChange) {
  // The written text, parsed back, is a second route to the same value; a field missing from one
  // route makes the two differ.
  JsonWriter writer;
  write_manifest(writer, sample());
  EXPECT_EQ(manifest_to_json_value(sample()), parse_json_value(writer.out).value());

  // One added space and a byte count going from 3 to 4 must each be enough to make the values
  // unequal.
  Manifest notes = sample();
  notes.notes += " ";
  Manifest package = sample();
  package.platforms.at("a-os").bytes = 4;
  EXPECT_NE(manifest_to_json_value(notes), manifest_to_json_value(sample()));
  EXPECT_NE(manifest_to_json_value(package), manifest_to_json_value(sample()));
}

TEST(UpdateJsonValues, OptionalTextsAndPaths) {
  EXPECT_EQ(optional_text_to_json(std::nullopt), JsonValue{nullptr});
  EXPECT_EQ(optional_text_to_json("x"), JsonValue{std::string("x")});
  EXPECT_EQ(path_to_json_text("/home/演出/a.run").value(), JsonValue{std::string("/home/演出/a.run")});
  // The byte 0xFF cannot occur in UTF-8.
  EXPECT_EQ(path_to_json_text(std::string("/tmp/\xff.run")).error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace lumetra
