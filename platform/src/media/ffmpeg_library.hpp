/*
 * Keeps the decoding library's functions in one macro list and turns that list into a struct of
 * function pointers that the media code calls through. Each entry pairs the library that holds a
 * function with the function's name: the struct needs only the name, while the loader also uses
 * the library to pick the handle to search. Calling one more function therefore takes one new
 * entry, and an entry that cannot be found at run time fails the whole load. Callers get the table
 * from ffmpeg_library() and must check that it holds a value before they use it.
 */
#pragma once

#include <expected>
#include <string>

#include "media/ffmpeg_headers.hpp"

namespace lumetra {

// Every function of the decoding library that the program calls.
#define LUMETRA_FFMPEG_FUNCTIONS(X)                                                                            \
  X(avutil, av_strerror)                                                                                      \
  X(avutil, av_log_set_level)                                                                                 \
  X(avutil, av_malloc)                                                                                        \
  X(avutil, av_free)                                                                                          \
  X(avutil, av_freep)                                                                                         \
  X(avutil, av_rescale_q)                                                                                     \
  X(avutil, av_frame_alloc)                                                                                   \
  X(avutil, av_frame_free)                                                                                    \
  X(avutil, av_frame_unref)                                                                                   \
  X(avutil, av_get_packed_sample_fmt)                                                                         \
  X(avutil, av_get_bytes_per_sample)                                                                          \
  X(avutil, av_sample_fmt_is_planar)                                                                          \
  X(avcodec, av_packet_alloc)                                                                                 \
  X(avcodec, av_packet_free)                                                                                  \
  X(avcodec, av_packet_unref)                                                                                 \
  X(avcodec, avcodec_get_name)                                                                                \
  X(avcodec, avcodec_find_decoder)                                                                            \
  X(avcodec, avcodec_alloc_context3)                                                                          \
  X(avcodec, avcodec_free_context)                                                                            \
  X(avcodec, avcodec_parameters_to_context)                                                                   \
  X(avcodec, avcodec_open2)                                                                                   \
  X(avcodec, avcodec_send_packet)                                                                             \
  X(avcodec, avcodec_receive_frame)                                                                           \
  X(avformat, avio_alloc_context)                                                                             \
  X(avformat, avio_context_free)                                                                              \
  X(avformat, avformat_alloc_context)                                                                         \
  X(avformat, avformat_open_input)                                                                            \
  X(avformat, avformat_find_stream_info)                                                                      \
  X(avformat, avformat_close_input)                                                                           \
  X(avformat, av_read_frame)

/// The decoding library, opened on first use rather than linked: it and the many codec libraries it
/// needs would otherwise be loaded and relocated before the window can open.
struct FfmpegLibrary {
// The pointer's type comes from the library's own header, so a call through the table is checked
// against the same signature as a direct call. The operand of decltype is not evaluated, so naming
// the function here creates no symbol to link against. The leading :: reaches the global function
// and not the member of the same name.
#define LUMETRA_FFMPEG_POINTER(library, name) decltype(&::name) name;
  // The members have no initialisers, so a plainly declared table would hold indeterminate
  // pointers. The loader value-initialises its table and returns it only after each pointer has
  // been found non-null.
  LUMETRA_FFMPEG_FUNCTIONS(LUMETRA_FFMPEG_POINTER)
#undef LUMETRA_FFMPEG_POINTER
};

/// The library's functions, or why it could not be opened. Any thread; opens it once, may block then.
const std::expected<FfmpegLibrary, std::string>& ffmpeg_library();

}  // namespace lumetra
