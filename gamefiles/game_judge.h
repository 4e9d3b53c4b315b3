#pragma once
// The launcher's judgement of a path the user gave (a game folder, its default.xbe, a disc
// image, or a folder that holds one), in one place: the launcher and tolv-tool check both come
// here, so the tool says exactly what the launcher would. Paths are UTF-8.
#include <cstddef>

#include "gamefiles/game_check.h"

// What a path names, after settle_game_path.
enum class GameSource {
  kGameFolder,       // a folder that passes folder_has_game
  kDefaultXbe,       // a file named default.xbe: settled to its folder
  kDiscImage,        // any other file: taken for a disc image, judged when it is unpacked
  kFolderWithImage,  // a folder without the game that holds a disc image: settled to the image
  kFolderOfWrongImages,  // a folder without the game, whose disc images are none of them the
                         // supported game: left as it is (judge_folder_images says why)
  kNothing,          // no such path, or a folder with neither: left as it is
};

// The folder holds a default.xbe that is not a folder, and a Media folder.
bool folder_has_game_utf8(const char* folder);

// 1 and the disc image of folder to go on with in out: its only image, or among several the
// supported one (the first by name, case ignored, when several are); else 0 with out empty.
// Images are named *.iso or *.xiso (Xbox disc images only), *.cso or *.cci, or are parts of
// one, NAME.1.cso and NAME.2.cso (or .cci), which count once, by the first part's name.
int find_disc_image_utf8(const char* folder, char* out, size_t out_size);

// A folder without the game whose several disc images are none of them the supported game: the
// verdict (3 when one is another build or game, else 4 when one is no readable Xbox disc image,
// else 2) and the list that names each with what it is, the first five by name: "None of the
// disc images in that folder is the supported game:\n• NAME: what it is\n…\nand N more."
// 0 with message empty for any other folder: it has the game, or no image, or one to go on with.
int check_folder_images(const char* folder, char* message, size_t message_size);

// An unpack marks its folder with a file beside it, named as the folder with this added.
constexpr char kUnpackMarkSuffix[] = ".unpacking";
// 0 with the mark's path in out (the folder's final separators left out), -1 with out empty
// when the folder can have none: a drive's or a share's root, or a mark that does not fit.
int unpack_mark_path_utf8(const char* folder, char* out, size_t size);
// A stopped unpack's mark is there.
bool unpack_mark_present(const char* folder);

// The one decision between the game's folder, its default.xbe and a disc image. settled
// receives the folder to play from, or the image to unpack; it may be path itself.
GameSource settle_game_path(const char* path, char* settled, size_t settled_size);

// The launcher's checks of a folder it would play from, in its order: there, holding the game,
// not a stopped unpack, the supported build. 0 with message empty, or the verdict (2 for a
// folder the launcher refuses before reading default.xbe, 3 for another build) and the whole
// text of the launcher's message box. A default.xbe that can't be read is refused (2) with the
// system's reason.
int judge_game_folder(const char* folder, char* message, size_t message_size);

// A disc image as the launcher judges it before unpacking: 0, or the verdict (2, 3 or 4) and
// the whole text of its warning.
int judge_disc_image(const char* image, char* message, size_t message_size);

// check_folder_images with the heading around the list, as the launcher's warning.
int judge_folder_images(const char* folder, char* message, size_t message_size);

// Each of them, on any path: what the launcher says about it, short of unpacking an image.
int judge_game_path(const char* path, char* message, size_t message_size);
