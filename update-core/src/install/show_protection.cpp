/*
 * Refuses an update with one common text while playback, a pending or rolling state, chase or an
 * armed handoff is flagged.
 */
#include "install/show_protection.hpp"

namespace lumetra {

std::expected<void, std::string> check_show_protection(bool playing, bool pending, bool rolling, bool chase,
                                                       bool handoff_armed) {
  if (playing || pending || rolling || chase || handoff_armed)
    return std::unexpected("演出保护：请停止播放、等待音频命令完成并关闭外部追码，再确认升级");
  return {};
}

}  // namespace lumetra
