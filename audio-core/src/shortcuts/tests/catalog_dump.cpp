// Prints the native shortcut and controller catalogs as one JSON object, so the page's test can hold its
// own copies against them row by row.
#include <cstdio>

#include "controllers/controller_catalog.hpp"
#include "json/json_writer.hpp"
#include "shortcuts/shortcut_catalog.hpp"

// The whole object is gathered in writer.out and written once at the end, so stdout carries
// nothing but the JSON text.
int main() {
  using namespace lumetra;
  JsonWriter writer;
  begin_object(writer);
  write_key(writer, "shortcuts");
  begin_array(writer);
  for (const ShortcutCatalogRow& row : load_builtin_shortcut_catalog()) {
    // write_element announces the next array value, nested arrays included, as write_key does for
    // an object member.
    write_element(writer);
    begin_array(writer);
    for (const std::string* text : {&row.id, &row.label, &row.group}) {
      write_element(writer);
      write_string(writer, *text);
    }
    write_element(writer);
    // A row without a default key still writes null, which keeps all shortcut rows four values
    // wide.
    if (row.default_key) write_string(writer, *row.default_key);
    else write_null(writer);
    end_array(writer);
  }
  end_array(writer);
  write_key(writer, "controllers");
  begin_array(writer);
  for (const ControllerCatalogRow& row : read_controller_catalog()) {
    write_element(writer);
    begin_array(writer);
    write_element(writer);
    write_string(writer, row.id);
    write_element(writer);
    write_string(writer, row.label);
    write_element(writer);
    begin_array(writer);
    // A controller row can hold several keys, so its third value is itself an array.
    for (const std::string& key : row.default_keys) {
      write_element(writer);
      write_string(writer, key);
    }
    end_array(writer);
    end_array(writer);
  }
  end_array(writer);
  end_object(writer);
  std::fwrite(writer.out.data(), 1, writer.out.size(), stdout);
  return 0;
}
