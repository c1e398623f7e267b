#include "install/install_location.hpp"

#include <system_error>

namespace lumetra {
namespace {

namespace fs = std::filesystem;

// Whole path components, and at least one more than the base: the base folder itself is not inside.
bool strictly_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o) {
    if (o->empty()) continue;  // the trailing separator of a folder path
    if (i == inner.end() || *i != *o) return false;
    ++i;
  }
  for (; i != inner.end(); ++i)
    if (!i->empty()) return true;
  return false;
}

bool holds_link(const fs::path& folder) {
  std::error_code error;
  fs::recursive_directory_iterator entries(folder, fs::directory_options::none, error);
  if (error) return true;
  for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(error)) {
    if (error) return true;
    if (it->is_symlink(error) || error) return true;
  }
  return static_cast<bool>(error);
}

}  // namespace

bool install_folder_allowed(const fs::path& folder, const fs::path& local_base) {
  std::error_code error;
  const fs::path base = fs::weakly_canonical(local_base, error);
  if (error || base.empty()) return false;
  const fs::path physical = fs::canonical(folder, error);
  if (error || !fs::is_directory(physical, error)) return false;
  return strictly_inside(physical, base) && !holds_link(physical);
}

}  // namespace lumetra
