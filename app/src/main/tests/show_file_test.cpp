// read_show and write_show through the dispatcher on real files.

#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <sys/stat.h>
#include <optional>
#include <set>
#include <span>
#include <sstream>

#include "command_rig.hpp"
#include "../../../../platform/src/files/tests/test_fs.hpp"
#include "compat/compat_decoder_path.hpp"
#include "files/file_name_room.hpp"
#include "json/json_writer.hpp"
#include "decode/source_table.hpp"
#include "main/show_file.hpp"
#include "utf8/utf8.hpp"

namespace lumetra {
namespace {

using test::call;
using test::text_of;

// Only the outer form matters to both commands, so a cue with nothing but an id is enough. The
// non-ASCII name checks that such text survives the trip.
constexpr const char* kShow = R"({"version":1,"groups":[],"cues":[{"id":"a"}],"name":"演出"})";

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes straight to disk, past the commands, so tests can place content that write_show would
// refuse.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Uses the program's own JSON writer, so quotes, line breaks and NUL bytes in paths and data
// arrive escaped.
std::string json_string(const std::string& text) {
  JsonWriter writer;
  write_string(writer, text);
  return writer.out;
}

std::string write_args(const std::filesystem::path& path, const std::string& data) {
  return R"({"path":)" + json_string(path) + R"(,"data":)" + json_string(data) + "}";
}

// Also serves the import and extraction commands, which take the same single path argument.
std::string read_args(const std::filesystem::path& path) { return R"({"path":)" + json_string(path) + "}"; }

// A show padded with blanks to exactly `size` bytes.
std::string show_of_size(std::size_t size) {
  // The base text is 35 bytes, and `size` must not be smaller or the unsigned subtraction wraps. A
  // size of 40 puts 5 blanks behind the opening brace, where JSON allows them.
  std::string text = R"({"version":1,"groups":[],"cues":[]})";
  text.insert(1, size - text.size(), ' ');
  return text;
}

class ShowFile : public ::testing::Test {
 protected:
  ShowFile() { state_ = test::make_state(folder_.path); }
  test::TempFolder folder_;
  std::unique_ptr<AppState> state_;
};

TEST_F(ShowFile, AShowIsWrittenReadBackByteExactAndTheReplacedShowKeptAsBackup) {
  const struct {
    std::string name;
    std::string backup;
  } cases[] = {
      {"my-show.lumetra", "my-show.backup.json"},
      {"巡演.json", "巡演.backup.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    const auto path = folder_.path / c.name;
    const auto backup = folder_.path / c.backup;
    // An error becomes an empty path, which equals no expected backup, so the comparison fails
    // without dereferencing it.
    EXPECT_EQ(show_backup_path(path).value_or(""), backup);
    EXPECT_EQ(text_of(call(*state_, "write_show", write_args(path, kShow))), "ok: null");
    // The first save replaces nothing, so there is nothing to back up.
    EXPECT_FALSE(std::filesystem::exists(backup));
    EXPECT_EQ(text_of(call(*state_, "read_show", read_args(path))), "ok: " + json_string(kShow));

    // Line breaks, odd spacing and a group that is a bare number show that the text is stored as
    // given, neither reformatted nor checked inside the arrays.
    const std::string second = "{\n  \"version\": 1, \"groups\": [1], \"cues\": []\n}\n";
    EXPECT_EQ(text_of(call(*state_, "write_show", write_args(path, second))), "ok: null");
    EXPECT_EQ(file_text(backup), kShow);
    EXPECT_EQ(file_text(path), second);
    const std::string third = R"({"cues":[],"groups":[],"version":1})";
    EXPECT_EQ(text_of(call(*state_, "write_show", write_args(path, third))), "ok: null");
    EXPECT_EQ(file_text(backup), second);
    // Saving the same show again leaves the version before it in the backup.
    EXPECT_EQ(text_of(call(*state_, "write_show", write_args(path, third))), "ok: null");
    EXPECT_EQ(file_text(backup), second);
    EXPECT_EQ(text_of(call(*state_, "read_show", read_args(path))), "ok: " + json_string(third));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path), {}), 2) << "only the show and its backup";
    // The folder is emptied so that the count of two entries also holds for the next name.
    std::filesystem::remove(path);
    std::filesystem::remove(backup);
  }
}

bool is_utf8_text(const std::string& text) {
  return check_utf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())).has_value();
}

// Names at and past the folder's limit: each save keeps the previous content in a backup of its own (never the
// show itself, never another show's) whose name fits the folder, or fails with a clear text touching nothing.
TEST_F(ShowFile, LongNamesKeepThePreviousContentInTheirOwnBackupOrTheSaveFails) {
  // One byte and 82 characters of three bytes make 247; with the 8 bytes of ".lumetra" the name is
  // exactly 255. The leading "x" shifts the character boundaries, so shortening by bytes can hit
  // the middle of a character.
  std::string wide = "x";
  for (int i = 0; i < 82; ++i) wide += "演";
  // 243 bytes are what ".backup.json" leaves of 255. With "1" or "2" added, the plain backup name
  // would need 256 bytes, and cutting it back to 243 would give both shows the same one.
  const std::string shared(243, 'b');
  const std::string no_room = "演出文件名过长，此文件夹放不下它的备份文件名，请换一个较短的文件名";
  // A 143-byte folder is a mounted test file system that refuses longer names, where this machine can mount
  // one; the limit of the last row cannot be mounted anywhere and is injected.
  enum Folder { usual, short_names, injected };
  // The first row needs shortening too: its stem with a second ".backup.json" would be 262 bytes,
  // and a careless cut could give the show's own name. In the last row the show has 26 bytes and
  // fits 28, but its plain backup name has 30.
  const struct {
    const char* what;
    Folder folder;
    std::size_t name_max;
    std::vector<std::string> shows;  // saved side by side in one folder
    std::string refusal;             // empty: the saves succeed
  } cases[] = {
      {"255 bytes ending in .backup.json", usual, 255, {std::string(243, 'a') + ".backup.json"}, ""},
      {"two names sharing 243 bytes", usual, 255, {shared + "1.lumetra", shared + "2.lumetra"}, ""},
      {"a multi-byte character at the cut", usual, 255, {wide + ".lumetra"}, ""},
      {"143-byte folder, longest name", short_names, 143, {std::string(135, 'c') + ".lumetra"}, ""},
      {"143-byte folder, two names sharing 130 bytes", short_names, 143,
       {std::string(130, 'd') + "1.lumetra", std::string(130, 'd') + "2.lumetra"}, ""},
      {"no room for a marked backup name", injected, 28, {"abcdefghijklmnopqr.lumetra"}, no_room},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Held in an optional so that the file system can be released before the folders under it are
    // removed.
    std::optional<lumetra::testing::TestFileSystem> mounted;
    std::filesystem::path dir = folder_.path / "long";
    if (c.folder == short_names) {
      mounted.emplace(folder_.path / "backing", dir, c.name_max);
      if (!mounted->mounted()) {
        mounted.reset();
        // Without a mount the row still runs, with the limit injected in place of a real one.
        detail::set_folder_name_max_for_tests(c.name_max);
      }
    } else if (c.folder == injected) {
      detail::set_folder_name_max_for_tests(c.name_max);
    }
    // Does nothing where the mount already provided the folder.
    std::filesystem::create_directories(dir);
    // Each show's content names the save and the show, so that a backup holding another's content shows.
    const auto content = [](int save, const std::string& show) {
      return R"({"version":1,"groups":[],"cues":[],"save":")" + std::to_string(save) + "/" + show + "\"}";
    };
    std::vector<std::string> expected_entries;
    for (const std::string& show : c.shows) {
      // Save 0 bypasses the command, so the first write_show already has a show to replace.
      write_file(dir / show, content(0, show));
      expected_entries.push_back(show);
    }
    // The saves alternate between the shows. If two shared a backup, the later one would overwrite
    // it and the content check below would find the wrong show name.
    for (int save = 1; save <= 2; ++save) {
      for (const std::string& show : c.shows) {
        const std::string answer = text_of(call(*state_, "write_show", write_args(dir / show, content(save, show))));
        EXPECT_EQ(answer, c.refusal.empty() ? "ok: null" : "error: " + c.refusal) << show;
      }
    }
    std::set<std::string> backups;
    for (const std::string& show : c.shows) {
      const auto backup = show_backup_path(dir / show);
      if (!c.refusal.empty()) {
        // After a refusal even the first content must still be there, and no backup name is added
        // to the expected entries.
        EXPECT_EQ(file_text(dir / show), content(0, show));
        continue;
      }
      ASSERT_TRUE(backup) << backup.error();
      const std::string name = backup->filename().string();
      EXPECT_NE(name, show);
      EXPECT_LE(name.size(), c.name_max);
      EXPECT_TRUE(is_utf8_text(name)) << name;
      EXPECT_EQ(file_text(dir / show), content(2, show));
      // Save 2 replaced save 1, so the backup holds save 1.
      EXPECT_EQ(file_text(*backup), content(1, show));
      backups.insert(name);
      expected_entries.push_back(name);
    }
    if (c.refusal.empty()) {
      // The set merges equal names, so a shared backup makes it smaller than the list of shows.
      EXPECT_EQ(backups.size(), c.shows.size()) << "each show has a backup of its own";
    }
    std::sort(expected_entries.begin(), expected_entries.end());
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) entries.push_back(entry.path().filename());
    std::sort(entries.begin(), entries.end());
    // Comparing the full listing also catches leftover temporary files. Both lists are sorted
    // because directory order is unspecified.
    EXPECT_EQ(entries, expected_entries);
    // The entries go first, then the mount, then the folder, since a folder cannot be removed
    // while something is mounted on it.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) std::filesystem::remove(entry.path());
    mounted.reset();
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(folder_.path / "backing");
    // The injected limit is not bound to a row; left in place, it would apply to the next rows and
    // tests.
    detail::set_folder_name_max_for_tests(std::nullopt);
  }
}

TEST_F(ShowFile, OuterFormRefusalsOfBothCommands) {
  // The version has to be the plain integer 1: 1.0, 1e0 and "1" are all refused. Both lists must
  // be present as arrays, and the outermost value must be an object.
  const char* refused[] = {
      R"({"version":1.0,"groups":[],"cues":[]})", R"({"version":2,"groups":[],"cues":[]})",
      R"({"version":"1","groups":[],"cues":[]})", R"({"version":1e0,"groups":[],"cues":[]})",
      R"({"groups":[],"cues":[]})",               R"({"version":1,"cues":[]})",
      R"({"version":1,"groups":null,"cues":[]})", R"({"version":1,"groups":[],"cues":{}})",
      R"([{"version":1,"groups":[],"cues":[]}])", R"("show")",
  };
  const auto target = folder_.path / "new.lumetra";
  const auto existing = folder_.path / "existing.lumetra";
  for (const char* text : refused) {
    EXPECT_EQ(text_of(call(*state_, "write_show", write_args(target, text))), "error: 无效的 VQK LUMETRA 工程") << text;
    EXPECT_FALSE(std::filesystem::exists(target)) << text;
    // Placed directly on disk, because the command has just refused to write it.
    write_file(existing, text);
    EXPECT_EQ(text_of(call(*state_, "read_show", read_args(existing))), "error: 无效的 VQK LUMETRA 工程") << text;
  }
  // The first value is a valid show, so this fails as a syntax error with a position and not with
  // the text for a wrong form.
  const std::string trailing = R"({"version":1,"groups":[],"cues":[]} {})";
  write_file(existing, trailing);
  auto reply = call(*state_, "read_show", read_args(existing));
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find(" at line 1 column "), std::string::npos) << reply.error();
  // Both commands must report the same error, position included.
  EXPECT_EQ(text_of(call(*state_, "write_show", write_args(target, trailing))), text_of(reply));
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(ShowFile, TheFourMebibyteLimitHoldsToTheByte) {
  const auto path = folder_.path / "large.lumetra";
  write_file(path, show_of_size(kShowFileLimit));
  auto read = call(*state_, "read_show", read_args(path));
  ASSERT_TRUE(read) << read.error();
  // Compared inside EXPECT_TRUE so that a failure does not print two texts of 4 MiB.
  EXPECT_TRUE(*read == json_string(show_of_size(kShowFileLimit)));

  // One byte more is refused in each direction.
  write_file(path, show_of_size(kShowFileLimit + 1));
  EXPECT_EQ(text_of(call(*state_, "read_show", read_args(path))), "error: 工程文件超过 4 MiB");
  EXPECT_EQ(text_of(call(*state_, "write_show", write_args(folder_.path / "new.lumetra",
                                                           show_of_size(kShowFileLimit + 1)))),
            "error: 工程文件超过 4 MiB");
  // An existing file over the limit is not a show to replace.
  EXPECT_EQ(text_of(call(*state_, "write_show", write_args(path, kShow))),
            "error: 已有文件不是 VQK LUMETRA 工程，请另存新文件");
}

TEST_F(ShowFile, AnExistingFileThatIsNotAShowIsNeverReplaced) {
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"audio.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16)},
      {"notes.txt", "set list for tonight"},
      {"settings.json", R"({"ui":{"cardSize":"list"}})"},
      {"latin1.lumetra", "{\"version\":1,\"groups\":[],\"cues\":[],\"n\":\"\xe9\"}"},
  };
  for (const Case& c : cases) {
    const auto path = folder_.path / c.name;
    write_file(path, c.content);
    EXPECT_EQ(text_of(call(*state_, "write_show", write_args(path, kShow))),
              "error: 已有文件不是 VQK LUMETRA 工程，请另存新文件")
        << c.name;
    EXPECT_EQ(file_text(path), c.content) << c.name;
    // A refused save must not leave a backup either.
    EXPECT_FALSE(std::filesystem::exists(show_backup_path(path).value_or(""))) << c.name;
  }
  std::filesystem::create_directory(folder_.path / "folder.wav");
  EXPECT_EQ(text_of(call(*state_, "write_show", write_args(folder_.path / "folder.wav", kShow))),
            "error: 已有文件不是 VQK LUMETRA 工程，请另存新文件");
}

TEST_F(ShowFile, ReadRefusesMissingFilesAndTextThatIsNotUtf8) {
  EXPECT_EQ(text_of(call(*state_, "read_show", read_args(folder_.path / "missing.lumetra"))),
            "error: No such file or directory (os error 2)");
  write_file(folder_.path / "latin1.lumetra", "{\"version\":1,\"groups\":[],\"cues\":[],\"n\":\"\xe9\"}");
  EXPECT_EQ(text_of(call(*state_, "read_show", read_args(folder_.path / "latin1.lumetra"))),
            "error: stream did not contain valid UTF-8");
  EXPECT_EQ(text_of(call(*state_, "write_show", R"({"path":"x.lumetra"})")),
            "error: invalid args `data` for command `write_show`: command write_show missing required key data");
}

// Marks links with "@" and FIFOs with "|", so an entry replaced by a regular file of the same name
// changes the list. Links are tested first because is_fifo follows them.
std::vector<std::string> entries_of(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string() + (entry.is_symlink() ? "@" : entry.is_fifo() ? "|" : ""));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every command that takes a path, on paths that cannot be shows or sources: each answers with a clear text,
// opens and writes nothing, and does not hang (the rig gives up after 30 s).
TEST_F(ShowFile, AwkwardPathsGetAClearTextFromEveryPathTakingCommandAndNothingIsWritten) {
  const auto dir = folder_.path / "paths";
  std::filesystem::create_directory(dir);
  write_file(dir / "existing.lumetra", kShow);
  // Each awkward entry also under a video's name, for the extraction.
  for (const char* extension : {".wav", ".mp4"}) {
    std::filesystem::create_directory(dir / ("folder" + std::string(extension)));
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
    ASSERT_EQ(::mkfifo((dir / ("fifo" + std::string(extension))).c_str(), 0600), 0);
    // /dev/zero has no end, so a command that read it to the end would not return.
    std::filesystem::create_symlink("/dev/zero", dir / ("device" + std::string(extension)));
    std::filesystem::create_symlink(dir / "gone.wav", dir / ("dangling" + std::string(extension)));
  }
  // An export needs a loaded source; the path is its target.
  auto tone = register_source(state_->backend->sources, DecodedSource{SampleStore(std::vector<float>(200, 0.5f)), 48000, 2},
                              "tone", std::nullopt);
  // 200 stereo samples are 100 frames, the end of the region in export_args, so an export can fail
  // only because of its target.
  ASSERT_TRUE(tone) << tone.error();
  const auto export_args = [&](const std::string& target) {
    return R"({"path":)" + json_string(target) + R"(,"applyFades":false,"parts":[{"id":)" + std::to_string(tone->id) +
           R"(,"region":{"start":0,"end":100,"fadeIn":0,"fadeOut":0}}]})";
  };
  // Swaps the last extension, which leads the extraction to the ".mp4" twin of each entry. The NUL
  // and the excess length stay in the path.
  const auto as_video = [](const std::string& path) { return path.substr(0, path.rfind('.')) + ".mp4"; };
  // Grows by 201 bytes a step until it passes 4096, the Linux path limit. Each part has 200 bytes,
  // so the limit on single names is not what fails.
  std::string too_long_path = dir.string();
  while (too_long_path.size() <= 4096) too_long_path += "/" + std::string(200, 'd');
  const std::string nul_text = "路径中含有空字符（NUL），无法打开该文件";
  const std::string not_regular = "只能导入普通文件：该路径是文件夹、设备或管道";
  // With the compatibility decoder installed (another test of this run may have set it up) the import tries it
  // after the built-in one, and reports both refusals.
  const std::string import_not_regular =
      compat_decoder_path().get() ? "原读取失败：" + not_regular + "；" + not_regular : not_regular;
  const std::string existing_not_show = "已有文件不是 VQK LUMETRA 工程，请另存新文件";
  const std::string too_long = "File name too long (os error 36)";
  const auto show_not_regular = [&](const char* name) {
    return "演出文件不是普通文件（文件夹、设备或管道）：" + (dir / name).string();
  };
  const std::string exists = "导出必须使用新文件，不能覆盖原音频：File exists (os error 17)";
  const std::string export_too_long = "导出必须使用新文件，不能覆盖原音频：" + too_long;
  const std::string missing = "No such file or directory (os error 2)";
  struct Case {
    std::string what, path, read_show, write_show, import_audio, expand_warning, export_audio, extract_video_audio;
  };
  // Each row gives the expected text per command, in the order of the fields; an empty
  // expand_warning means the path is skipped without a warning. In the NUL row the part before the
  // NUL names a real show, so a call that stopped at the NUL would open or replace that show.
  const Case cases[] = {
      {"NUL", (dir / "existing.lumetra").string() + std::string(1, '\0') + "-other.lumetra", nul_text, nul_text,
       nul_text, nul_text, nul_text, nul_text},
      {"folder", (dir / "folder.wav").string(), show_not_regular("folder.wav"), existing_not_show, import_not_regular, "",
       exists, "请选择本地视频文件"},
      {"FIFO", (dir / "fifo.wav").string(), show_not_regular("fifo.wav"), existing_not_show,
       import_not_regular, not_regular, exists, "无法提取视频音轨：" + not_regular},
      {"device", (dir / "device.wav").string(), show_not_regular("device.wav"), existing_not_show, import_not_regular, "",
       exists, "无法提取视频音轨：" + not_regular},
      {"dangling link", (dir / "dangling.wav").string(), missing,
       "保存位置是指向不存在文件的链接：" + (dir / "dangling.wav").string() + "，请另存新文件", missing, "", exists, missing},
      {"name over the limit", (dir / (std::string(300, 'n') + ".wav")).string(), too_long, too_long, too_long,
       too_long, export_too_long, too_long},
      {"path over the limit", too_long_path + "/x.wav", too_long, too_long, too_long, too_long, export_too_long,
       too_long},
  };
  // Taken once after all entries are made; every case is compared with this same list.
  const auto before = entries_of(dir);
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(call(*state_, "read_show", read_args(c.path))), "error: " + c.read_show) << c.what;
    EXPECT_EQ(text_of(call(*state_, "write_show", write_args(c.path, kShow))), "error: " + c.write_show) << c.what;
    EXPECT_EQ(text_of(call(*state_, "import_audio", read_args(c.path))), "error: " + c.import_audio) << c.what;
    const std::string expanded = text_of(call(*state_, "expand_audio_paths", R"({"paths":[)" + json_string(c.path) + "]}"));
    // expand_audio_paths succeeds even for a bad path and reports it in the warnings, with the
    // path in front of the reason.
    const std::string warnings = c.expand_warning.empty() ? "[]" : "[" + json_string(c.path + "：" + c.expand_warning) + "]";
    EXPECT_EQ(expanded, R"(ok: {"files":[],"warnings":)" + warnings + "}") << c.what;
    // An export only creates new files. A dangling link counts as existing too, since the link
    // itself already holds the name.
    EXPECT_EQ(text_of(call(*state_, "export_audio", export_args(c.path))), "error: " + c.export_audio) << c.what;
    EXPECT_EQ(text_of(call(*state_, "extract_video_audio", read_args(as_video(c.path)))),
              "error: " + c.extract_video_audio)
        << c.what;
    // Checked after each case, so a stray entry is reported with the path that caused it.
    EXPECT_EQ(entries_of(dir), before) << c.what;
  }
  // The listing compares names only, so the content of the one real show is checked separately.
  EXPECT_EQ(file_text(dir / "existing.lumetra"), kShow);
}

TEST(ShowBackupPath, ReplacesTheLastExtension) {
  EXPECT_EQ(show_backup_path("/s/my-show.lumetra").value_or(""), "/s/my-show.backup.json");
  // Only the last extension goes: "a.b.json" keeps "a.b". A name without one just gets the suffix
  // added.
  EXPECT_EQ(show_backup_path("/s/a.b.json").value_or(""), "/s/a.b.backup.json");
  EXPECT_EQ(show_backup_path("/s/plain").value_or(""), "/s/plain.backup.json");
}

}  // namespace
}  // namespace lumetra
