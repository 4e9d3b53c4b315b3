/*
 * Builds a set of sample folders, executables and disc images under one root, and returns the path
 * of each with the verdict and message opening expected for it. The samples come from a few
 * default.xbe variants, placed either loose in a folder or inside an image. make_judge_cases
 * creates everything on disk before it returns the table, so the paths can be judged straight
 * away.
 */
#include "judge_cases.h"

#include <filesystem>

#include "xbe_writer.h"
#include "xdvdfs_writer.h"

namespace fixtures {

namespace {

namespace fs = std::filesystem;

const char kNoGame[] =
    "That folder has no default.xbe and Media in it. Pick the folder you extracted the game "
    "into (or the one with the disc image).";
// Shared opening of the messages for verdicts 3 and 4, and for the verdict 2 image that lacks
// default.xbe.
const char kWrongFiles[] = "These files won't work with TOLV-PC.\n\n";

// Differs from the supported executable in one section size only; title and name stay, so it
// should be judged a wrong version, not another game.
std::vector<uint8_t> other_build() {
  XbeSpec spec = supported_xbe();
  spec.sections[4].virtual_size = 0;
  return build_xbe(spec);
}

// Changes the title as well, for the "another game's files" wording.
std::vector<uint8_t> other_game() {
  XbeSpec spec = supported_xbe();
  spec.title_id = 0x41420007, spec.title_name = u"Apex Circuit", spec.base_address = 0;
  return build_xbe(spec);
}

// Without media, the folder holds default.xbe alone, which should not count as a game folder even
// when the executable is the supported one.
void make_game(const fs::path& folder, const std::vector<uint8_t>& xbe, bool media = true) {
  fs::create_directories(folder);
  if (media) fs::create_directories(folder / "Media");
  write_bytes((folder / "default.xbe").string(), xbe);
}

}  // namespace

std::vector<JudgeCase> make_judge_cases(const std::string& folder) {
  const fs::path root(folder);  // ASCII names only: no code page in the way
  const std::vector<uint8_t> good = build_xbe(supported_xbe());
  make_game(root / "game", good);
  make_game(root / "xbe without Media", good, false);
  make_game(root / "other build", other_build());
  fs::create_directories(root / "empty");
  // The folder itself is a complete, supported game. Only the empty file beside it, named after
  // the folder plus ".unpacking", makes the expected verdict 2.
  make_game(root / "stopped unpack", good);
  write_bytes((root / "stopped unpack.unpacking").string(), {});
  fs::create_directories(root / "image inside");
  write_xdvdfs((root / "image inside" / "disc.iso").string(),
               dir_node("", {file_node("default.xbe", other_build()), dir_node("Media", {})}));
  // A loader default.xbe that passes the build check itself, beside the image, and no Media.
  make_game(root / "hard-disk-ready", good, false);
  write_xdvdfs((root / "hard-disk-ready" / "game.iso").string(),
               dir_node("", {file_node("default.xbe", other_build()), dir_node("Media", {})}));
  // Two images, each wrong for a different reason. The expected opening ends within the first
  // one's line, so Apex Circuit must be listed first.
  fs::create_directories(root / "images, none the game");
  write_xdvdfs((root / "images, none the game" / "Apex Circuit.iso").string(),
               dir_node("", {file_node("default.xbe", other_game()), dir_node("Media", {})}));
  write_xdvdfs((root / "images, none the game" / "Neon Tide Runner.iso").string(),
               dir_node("", {file_node("default.xbe", other_build()), dir_node("Media", {})}));
  write_xdvdfs((root / "no xbe.iso").string(), dir_node("", {file_node("readme.txt", "hi")}));
  // Eight bytes are enough here: the verdict must follow the content, not the .iso name.
  write_bytes((root / "archive.iso").string(), {0x50, 0x4B, 0x03, 0x04, 0, 0, 0, 0});
  // Stops before the version itself, so these cases don't fix that part of the text.
  const std::string other = std::string(kWrongFiles) + "Their default.xbe has the version";
  // Turns the forward slashes in rel into the platform's separator, so on Windows
  // "game/default.xbe" ends in game\default.xbe.
  auto at = [&](const char* rel) { return (root / rel).make_preferred().string(); };
  return {
      {"a game folder", at("game"), 0, ""},
      {"its default.xbe", at("game/default.xbe"), 0, ""},
      {"a missing path", at("no such folder"), 2, "That folder does not exist."},
      {"default.xbe and no Media", at("xbe without Media"), 2, kNoGame},
      {"an empty folder", at("empty"), 2, kNoGame},
      {"a stopped unpack", at("stopped unpack"), 2,
       "Unpacking the disc image into that folder did not finish."},
      {"another build's folder", at("other build"), 3, other},
      {"another build's default.xbe", at("other build/default.xbe"), 3, other},
      {"a folder with another build's image", at("image inside"), 3, other},
      {"a hard-disk-ready folder with another build's image", at("hard-disk-ready"), 3, other},
      {"a folder of images, none the game", at("images, none the game"), 3,
       std::string(kWrongFiles) +
           "None of the disc images in that folder is the supported game:\n\xE2\x80\xA2 Apex Circuit.iso: "
           "these are another game's files"},
      {"an image without default.xbe", at("no xbe.iso"), 2,
       std::string(kWrongFiles) + "That Xbox disc image has no default.xbe in it"},
      {"a zip named .iso", at("archive.iso"), 4, std::string(kWrongFiles) + "That file is a zip archive"},
  };
}

}  // namespace fixtures
