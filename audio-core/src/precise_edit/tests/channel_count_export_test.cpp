// Sources of more than two channels through the export with the real compatibility decoder installed: the
// built-in reader refuses them and the decoder would mix them down to stereo, so the export refuses them with
// a text naming the file and writes nothing. Its own program: it installs the decoder for the whole process.

#include <gtest/gtest.h>

#include <filesystem>

#include "compat/compat_decoder_path.hpp"
#include "fixture_files.hpp"
#include "precise_edit/render_export.hpp"

namespace lumetra {
namespace {

class ChannelCountExport : public lumetra::testing::FixtureFolder {};

TEST_F(ChannelCountExport, SourcesOfThreeAndSixChannelsAreRefusedNeverMixedDown) {
  ASSERT_TRUE(compat_decoder_path().store(LUMETRA_COMPAT_DECODER));
  const struct {
    const char* name;
    const char* encoding;  // ffmpeg output options
    const char* refusal;   // a part of the refusal text
  } cases[] = {
      {"three.wav", "-ac 3 -c:a pcm_s16le", "不是单声道或立体声音频"},      // built-in reader, then the decoder
      {"six.wav", "-ac 6 -c:a pcm_s24le", "不是单声道或立体声音频"},
      {"six.m4a", "-ac 6 -c:a aac -b:a 192k", "6 channels; an export keeps the channel count"},  // decoder only
      {"six.ac3", "-ac 6 -c:a ac3", "6 channels; an export keeps the channel count"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = at(c.name);
    run("ffmpeg -nostdin -v error -y -f lavfi -i 'sine=frequency=440:sample_rate=48000:duration=0.5' " +
        std::string(c.encoding) + " '" + source + "'");
    ExportRequest request;
    request.fingerprints.emplace_back(source, *read_file_fingerprint(source));
    request.output_path = at(std::string(c.name) + ".out.wav");
    request.segments = {ExportSegment{ExportSource{ExportSource::File{source}}, 0, 1000, 0, 0}};
    const auto exported = render_export(request);
    ASSERT_FALSE(exported) << "exported " << exported->channels << " channels";
    EXPECT_NE(exported.error().find(c.refusal), std::string::npos) << exported.error();
    EXPECT_NE(exported.error().find(source), std::string::npos) << "the text names the file: " << exported.error();
    EXPECT_FALSE(std::filesystem::exists(request.output_path));
  }
}

}  // namespace
}  // namespace lumetra
