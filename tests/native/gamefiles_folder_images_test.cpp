// A folder without the game that holds disc images: the names images go by, the one taken
// among several whatever order the system lists them in, and the message naming each when none
// is the supported game.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/limits.h"
#include "common/messages.h"
#include "gamefiles/game_check.h"
#include "gamefiles/game_judge.h"
#include "gamefiles/names.h"
#include "gamefiles_scratch.h"
#include "xbe_writer.h"
#include "xdvdfs_writer.h"

using namespace fixtures;

namespace {

namespace fs = std::filesystem;

const std::vector<uint8_t> kSupported = build_xbe(supported_xbe());

std::vector<uint8_t> other_game_xbe() {
  XbeSpec spec = supported_xbe();
  spec.title_id = 0x41420007, spec.title_name = u"Apex Circuit", spec.base_address = 0;
  return build_xbe(spec);
}

std::vector<uint8_t> other_build_xbe(uint32_t grow = 0x1000) {
  XbeSpec spec = supported_xbe();
  spec.sections[3].raw_size += grow;
  return build_xbe(spec);
}

// The words check_xbe_build has for these bytes; an image's line of a list begins them in
// lower case.
std::string words_for(const std::vector<uint8_t>& xbe, bool in_list = true) {
  char what[512];
  check_xbe_build(xbe.data(), xbe.size(), what, sizeof what);
  if (in_list) what[0] = static_cast<char>(tolower(what[0]));
  return what;
}

void write_image(const std::string& path, const std::vector<uint8_t>& xbe) {
  write_xdvdfs(path, dir_node("", {file_node("default.xbe", xbe), dir_node("Media", {})}));
}

void write_image_without_xbe(const std::string& path) {
  write_xdvdfs(path, dir_node("", {file_node("readme.txt", "hi")}));
}

// Bytes that begin like a compressed image: today's sniffing names them.
void write_compressed(const std::string& path) { write_bytes(path, {'C', 'I', 'S', 'O', 0, 0, 0, 0}); }

const std::string kNoneSupported = "None of the disc images in that folder is the supported game:";
const std::string kBullet = "\n\xE2\x80\xA2 ";

std::string settled_of(const std::string& path, GameSource* source) {
  char settled[kUtf8PathBytes];
  *source = settle_game_path(path.c_str(), settled, sizeof settled);
  return settled;
}

std::string in(const std::string& folder, const std::string& name) {
  return (fs::path(folder) / name).make_preferred().string();
}

}  // namespace

TEST(ImageNames, EndingsAndParts) {
  const struct {
    const char* name;
    ImageName kind;
    const char* other_part;  // for a part
  } cases[] = {
      {"game.iso", ImageName::kPlain, ""},
      {"GAME.XISO", ImageName::kPlain, ""},
      {".iso", ImageName::kPlain, ""},
      {"game.2.iso", ImageName::kPlain, ""},  // plain images have no parts
      {"game.isox", ImageName::kNone, ""},
      {"iso", ImageName::kNone, ""},
      {"game.cso", ImageName::kCompressed, ""},
      {"game.CCI", ImageName::kCompressed, ""},
      {"game.3.cci", ImageName::kCompressed, ""},
      {"game.12.cci", ImageName::kCompressed, ""},
      {"game.cci.2", ImageName::kNone, ""},
      {"game.1.cso", ImageName::kFirstPart, "game.2.cso"},
      {"Game.1.CCI", ImageName::kFirstPart, "Game.2.CCI"},
      {"game.2.cso", ImageName::kSecondPart, "game.1.cso"},
      {"Game Disc.2.CCI", ImageName::kSecondPart, "Game Disc.1.CCI"},
      {".2.cci", ImageName::kSecondPart, ".1.cci"},
      {"readme.txt", ImageName::kNone, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(image_name_kind(c.name), c.kind) << c.name;
    char first[64] = "junk";
    EXPECT_EQ(other_part_name(c.name, first, sizeof first), c.other_part[0] ? 0 : -1) << c.name;
    EXPECT_STREQ(first, c.other_part) << c.name;
  }
  char small[10] = "junk";  // "game.1.cci" needs 11 bytes
  EXPECT_EQ(other_part_name("game.2.cci", small, sizeof small), -1);
  EXPECT_STREQ(small, "");
}

// Whichever the system lists first, the supported image is taken; among several supported
// ones, the first by name with case ignored.
TEST(FolderImages, TheSupportedOneIsTaken) {
  Scratch scratch("folder_images_take");
  const struct {
    const char* folder;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> images;
    const char* taken;
  } cases[] = {
      {"another game first", {{"Apex Circuit.iso", other_game_xbe()}, {"Neon Tide Runner.iso", kSupported}},
       "Neon Tide Runner.iso"},
      {"supported first", {{"b.iso", other_build_xbe()}, {"a.iso", kSupported}}, "a.iso"},
      {"two supported", {{"B.iso", kSupported}, {"a.xiso", kSupported}, {"c.iso", other_game_xbe()}}, "a.xiso"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = scratch.path(c.folder);
    fs::create_directories(folder);
    for (const auto& [name, xbe] : c.images) write_image(in(folder, name), xbe);
    write_compressed(in(folder, "z.cso"));  // judged too, and passed over
    char out[kUtf8PathBytes] = "junk";
    ASSERT_EQ(find_disc_image_utf8(folder.c_str(), out, sizeof out), 1);
    EXPECT_EQ(std::string(out), in(folder, c.taken));
    GameSource source;
    EXPECT_EQ(settled_of(folder, &source), in(folder, c.taken));
    EXPECT_EQ(source, GameSource::kFolderWithImage);
    char message[kMessageBytes] = "junk";
    EXPECT_EQ(judge_game_path(folder.c_str(), message, sizeof message), kXbeSupported);
    EXPECT_STREQ(message, "");
    EXPECT_EQ(check_folder_images(folder.c_str(), message, sizeof message), kXbeSupported);
  }
}

TEST(FolderImages, NoneSupportedNamesEach) {
  Scratch scratch("folder_images_none");
  const std::string folder = scratch.path("two");
  fs::create_directories(folder);
  write_image(in(folder, "Apex Circuit.iso"), other_game_xbe());
  write_image_without_xbe(in(folder, "empty.iso"));
  const std::string list = kNoneSupported + kBullet + "Apex Circuit.iso: " + words_for(other_game_xbe()) + kBullet +
                           "empty.iso: that Xbox disc image has no default.xbe in it, so it is not a game's disc.";
  char out[kUtf8PathBytes];
  EXPECT_EQ(find_disc_image_utf8(folder.c_str(), out, sizeof out), 0);
  GameSource source;
  EXPECT_EQ(settled_of(folder, &source), folder);
  EXPECT_EQ(source, GameSource::kFolderOfWrongImages);
  char message[kMessageBytes];
  EXPECT_EQ(check_folder_images(folder.c_str(), message, sizeof message), kXbeOtherBuild);
  EXPECT_EQ(std::string(message), list);
  EXPECT_EQ(judge_game_path(folder.c_str(), message, sizeof message), kXbeOtherBuild);
  EXPECT_EQ(std::string(message),
            std::string(kWrongFilesHeading) + ".\n\n" + list + "\n\n" + kOneBuildExplanation);

  // The verdict: another build or game over an unreadable image over one without default.xbe;
  // only another build brings the explanation.
  const struct {
    const char* folder;
    bool other, compressed;
    int verdict;
  } verdicts[] = {{"no xbe", false, false, kXbeMissing},
                  {"unreadable", false, true, kXbeNotDiscImage},
                  {"other and unreadable", true, true, kXbeOtherBuild}};
  for (const auto& v : verdicts) {
    const std::string f = scratch.path(v.folder);
    fs::create_directories(f);
    write_image_without_xbe(in(f, "a.iso"));
    write_image_without_xbe(in(f, "b.iso"));
    if (v.compressed) write_compressed(in(f, "c.cso"));
    if (v.other) write_image(in(f, "d.iso"), other_build_xbe());
    EXPECT_EQ(judge_game_path(f.c_str(), message, sizeof message), v.verdict) << v.folder;
    const std::string text = message;
    EXPECT_EQ(text.rfind(std::string(kWrongFilesHeading) + ".\n\n" + kNoneSupported + kBullet + "a.iso: that Xbox", 0),
              0u) << text;
    EXPECT_EQ(text.find(kOneBuildExplanation) != std::string::npos, v.verdict == kXbeOtherBuild) << text;
  }
}

// Five are named, the first by name, and the rest counted; a buffer too small for five names
// fewer and counts the rest, never cutting a line short.
TEST(FolderImages, SevenImagesNameFiveAndCountTheRest) {
  Scratch scratch("folder_images_seven");
  const std::string folder = scratch.path("seven");
  fs::create_directories(folder);
  for (int i : {4, 7, 1, 6, 2, 5, 3})
    write_image(in(folder, "disc " + std::to_string(i) + ".iso"), other_build_xbe(0x1000 * i));
  std::string list = kNoneSupported;
  for (int i = 1; i <= 5; ++i)
    list += kBullet + "disc " + std::to_string(i) + ".iso: " + words_for(other_build_xbe(0x1000 * i));
  char message[kMessageBytes];
  EXPECT_EQ(check_folder_images(folder.c_str(), message, sizeof message), kXbeOtherBuild);
  EXPECT_EQ(std::string(message), list + "\nand 2 more.");

  // Room for two lines and the count (24 bytes are kept for it), not for a third.
  const std::string two = kNoneSupported + kBullet + "disc 1.iso: " + words_for(other_build_xbe(0x1000)) + kBullet +
                          "disc 2.iso: " + words_for(other_build_xbe(0x2000));
  std::vector<char> small(two.size() + 25);
  EXPECT_EQ(check_folder_images(folder.c_str(), small.data(), small.size()), kXbeOtherBuild);
  EXPECT_EQ(std::string(small.data()), two + "\nand 5 more.");
}

// A loader default.xbe beside the image, and no Media (a hard-disk-ready folder): the image is
// judged and unpacked, never the loader, even one that passes the build check itself.
TEST(FolderImages, HardDiskReadyFolderGoesOnWithItsImage) {
  Scratch scratch("folder_images_ready");
  auto ready_folder = [&](const std::string& name) {
    const std::string folder = scratch.path(name);
    fs::create_directories(folder);
    write_bytes(in(folder, "default.xbe"), kSupported);
    return folder;
  };
  const std::string plain = ready_folder("plain");
  write_image(in(plain, "game.iso"), other_build_xbe());
  GameSource source;
  EXPECT_EQ(settled_of(plain, &source), in(plain, "game.iso"));
  EXPECT_EQ(source, GameSource::kFolderWithImage);
  char message[kMessageBytes];
  EXPECT_EQ(judge_game_path(plain.c_str(), message, sizeof message), kXbeOtherBuild);
  EXPECT_NE(std::string(message).find(words_for(other_build_xbe(), false)), std::string::npos) << message;

  // Two parts are one image, named by the first; a second part alone is an image too, whose
  // reading says what is wrong with it.
  const std::string parts = ready_folder("parts");
  write_compressed(in(parts, "game.2.cci"));
  write_compressed(in(parts, "game.1.cci"));
  EXPECT_EQ(settled_of(parts, &source), in(parts, "game.1.cci"));
  EXPECT_EQ(source, GameSource::kFolderWithImage);
  const std::string second = ready_folder("second part alone");
  write_compressed(in(second, "game.2.cci"));
  EXPECT_EQ(settled_of(second, &source), in(second, "game.2.cci"));
  EXPECT_EQ(source, GameSource::kFolderWithImage);
  EXPECT_EQ(judge_game_path(second.c_str(), message, sizeof message), kXbeNotDiscImage);
  EXPECT_EQ(std::string(message).rfind(std::string(kWrongFilesHeading) + ".\n\n", 0), 0u) << message;

  // Beside another image, the pair is one line of the list.
  write_image(in(parts, "Other.iso"), other_build_xbe());
  EXPECT_EQ(settled_of(parts, &source), parts);
  EXPECT_EQ(source, GameSource::kFolderOfWrongImages);
  EXPECT_EQ(check_folder_images(parts.c_str(), message, sizeof message), kXbeOtherBuild);
  const std::string text = message;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_EQ(text.rfind(kNoneSupported + kBullet + "game.1.cci: ", 0), 0u) << text;
  EXPECT_NE(text.find(kBullet + "Other.iso: " + words_for(other_build_xbe())), std::string::npos) << text;
}
