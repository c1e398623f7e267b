#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace lumetra {

/// The address rule for every address the updater contacts: https, or plain http on a numeric loopback
/// host when `test_source` is set; no user name, password or fragment. Returns the parsed, normalised
/// address, or "更新地址无效" / "更新地址必须使用 HTTPS（测试仅允许数字回环地址 HTTP）".
std::expected<Url, std::string> check_update_url(std::string_view address, bool test_source);

/// The manifest address of `channel` under `endpoint` (trailing "/" removed, then "/<channel>.json"),
/// checked by check_update_url. A channel other than "stable" or "beta" fails with "无效的更新通道".
std::expected<Url, std::string> manifest_address(std::string_view endpoint, std::string_view channel,
                                                 bool test_source);

}  // namespace lumetra
