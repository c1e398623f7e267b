/*
 * Builds the plan text that the install script reads back, and the transaction folder name with
 * the token cut from it. All three functions work on their arguments alone.
 */
#include "install/install_plan.hpp"

#include "json/json_writer.hpp"

namespace lumetra {

std::string install_plan_text(const InstallPlan& plan) {
  JsonWriter writer{.out = {}, .pretty = true, .has_member = {}};
  // The script's reader accepts one flat object of strings, integers, true, false and null, and
  // looks members up by name. A nested object or array here would make it stop before any check.
  begin_object(writer);
  write_string_field(writer, "configDir", plan.configDir);
  write_string_field(writer, "dataDir", plan.dataDir);
  write_string_field(writer, "installDir", plan.installDir);
  write_string_field(writer, "installer", plan.installer);
  write_u64_field(writer, "parentPid", plan.parentPid);
  write_optional_string_field(writer, "productName", plan.productName);
  write_optional_string_field(writer, "publisher", plan.publisher);
  write_string_field(writer, "publisherThumbprint", plan.publisherThumbprint);
  write_string_field(writer, "roamingDir", plan.roamingDir);
  write_string_field(writer, "sha256", plan.sha256);
  write_bool_field(writer, "testMode", plan.testMode);
  write_string_field(writer, "token", plan.token);
  write_string_field(writer, "transaction", plan.transaction);
  write_string_field(writer, "version", plan.version);
  end_object(writer);
  return writer.out;
}

std::string transaction_folder_name(std::uint64_t seconds, std::uint32_t pid) {
  return "transaction-" + std::to_string(seconds) + "-" + std::to_string(pid);
}

std::string transaction_token(std::string_view folder_name) {
  constexpr std::string_view prefix = "transaction-";
  auto at = folder_name.find(prefix);
  if (at == std::string_view::npos) return {};
  // Skips the 12 prefix characters: "transaction-1700000000-4242" gives "1700000000-4242", which
  // fits the digits and "-" that health_token accepts.
  return std::string(folder_name.substr(at + prefix.size()));
}

}  // namespace lumetra
