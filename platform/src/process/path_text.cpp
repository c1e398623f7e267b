/*
 * Finds NULs in path texts and supplies the message for refusing them.
 */
#include "process/path_text.hpp"

namespace lumetra {

std::string nul_in_path_text() { return "路径中含有空字符（NUL），无法打开该文件"; }

bool path_has_nul(std::string_view path) noexcept { return path.find('\0') != std::string_view::npos; }

}  // namespace lumetra
