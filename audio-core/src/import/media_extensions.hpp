#pragma once

#include <array>
#include <string_view>

namespace lumetra {

/// The file extensions accepted as media files, lower case, in their fixed order.
inline constexpr std::array<std::string_view, 34> audio_extensions = {
    "wav", "wave", "mp1", "mp2", "mp3", "flac", "aiff", "aif", "aifc", "ogg", "oga", "opus",
    "m4a", "m4b", "aac", "caf", "mp4", "m4v", "mov", "wma", "asf", "ape", "wv", "tta",
    "tak", "amr", "au", "snd", "mka", "mkv", "webm", "ac3", "eac3", "dts"};

/// The extensions treated as video, lower case, in their fixed order.
inline constexpr std::array<std::string_view, 5> video_extensions = {"mp4", "m4v", "mov", "mkv", "webm"};

/// True when the path's extension is a video extension (ASCII case ignored).
bool has_video_extension(std::string_view path);

/// True when the path's extension is an audio extension (ASCII case ignored).
bool has_audio_extension(std::string_view path);

}  // namespace lumetra
