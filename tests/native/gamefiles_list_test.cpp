// The release's game-files list: its parser line by line, and the check of a folder against
// it (what a walk notes, what hashing finds, what is remembered, the warning's words).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/sha256.h"
#include "tests/support/test_files.h"
#include "gamefiles/game_files_check.h"
#include "gamefiles/game_files_list.h"
#include "gamefiles_scratch.h"

namespace fs = std::filesystem;

namespace {

// A digest in the right form, 64 lower-case hex digits. The tests that use it never hash a file
// against it, so the parser's form check is all it has to satisfy.
const std::string kDigestA(64, 'a');
const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// One text for the parser and what must come of it. The text is a std::string so that its length
// goes to the parser with it.
struct ListCase {
  const char* name;
  std::string text;
  int result;          // 0 parsed, -1 refused
  // An empty string for accepted lines, which the prefix test below matches against anything, so
  // the message is not checked there.
  const char* error;   // the start of the message when refused
  size_t count;        // entries when parsed
};

TEST(GameFilesList, ParsesGoodLinesAndRefusesEachBadOneWithItsNumber) {
  const std::string good = kDigestA + " 12 default.xbe\n";
  const std::vector<ListCase> cases = {
      {"good lines, comments and blanks", "# made by hand\n\n" + good + kEmptyDigest + " 0 Media/Sub dir/a b.bin\n", 0, "", 2},
      {"no line end at the end", kDigestA + " 1 Media/x", 0, "", 1},
      {"CRLF", "# c\r\n" + kDigestA + " 1 Media/x\r\n", 0, "", 1},
      {"a BOM", "\xEF\xBB\xBF" + good, 0, "", 1},
      {"an empty list", "# nothing\n", 0, "", 0},
      {"upper-case digest", "# c\n" + std::string(64, 'A') + " 1 x\n", -1, "line 2: the SHA-256", 0},
      {"short digest", std::string(63, 'a') + " 1 x\n", -1, "line 1: the SHA-256", 0},
      {"long digest", std::string(65, 'a') + " 1 x\n", -1, "line 1: the SHA-256", 0},
      {"no size", kDigestA + " x\n", -1, "line 1: the size", 0},
      {"negative size", kDigestA + " -1 x\n", -1, "line 1: the size", 0},
      {"size past 64 bits", kDigestA + " 18446744073709551616 x\n", -1, "line 1: the size", 0},
      {"largest size", kDigestA + " 18446744073709551615 x\n", 0, "", 1},
      {"two spaces", kDigestA + "  1 x\n", -1, "line 1: the size", 0},
      {"no path", kDigestA + " 1 \n", -1, "line 1: the path is missing", 0},
      {"absolute path", good + kDigestA + " 1 /Media/x\n", -1, "line 2: the path is absolute", 0},
      {"drive path", kDigestA + " 1 C:/x\n", -1, "line 1: the path is absolute", 0},
      {"backslash", kDigestA + " 1 Media\\x\n", -1, "line 1: the path has a backslash", 0},
      {"..", kDigestA + " 1 Media/../x\n", -1, "line 1: the path goes up a folder", 0},
      {"empty part", kDigestA + " 1 Media//x\n", -1, "line 1: the path has a part", 0},
      {"device name", kDigestA + " 1 Media/CON\n", -1, "line 1: the path has a part", 0},
      {"duplicate", good + "# c\n" + kDigestA + " 12 DEFAULT.XBE\n", -1,
       "line 3: the path is listed twice (first on line 1)", 0},
      {"not UTF-8", kDigestA + " 1 Media/\xff\n", -1, "line 1: the line is not UTF-8", 0},
      {"a huge line", good + kDigestA + " 1 " + std::string(5000, 'x') + "\n", -1,
       "line 2: the line is too long", 0},
  };
  for (const ListCase& c : cases) {
    GameFilesList list;
    char error[512] = "unset";
    EXPECT_EQ(parse_game_files_list(c.text.data(), c.text.size(), &list, error, sizeof error), c.result)
        << c.name;
    // rfind with position 0 can only match at the very start, so this is a starts-with test; the
    // end of the message is free to change.
    EXPECT_EQ(std::string(error).rfind(c.error, 0), 0u) << c.name << ": " << error;
    EXPECT_EQ(list.count, c.count) << c.name;
    // Freed after refusals as well, so a failed parse has to leave the list in a state that can be
    // freed, with a count of 0.
    free_game_files_list(&list);
  }
}

TEST(GameFilesList, FindsPathsInEitherCaseAndSeparator) {
  const std::string text = kDigestA + " 3 Media/Sounds/a.wav\n" + kDigestA + " 4 default.xbe\n";
  GameFilesList list;
  // A caller that doesn't want the message passes null and a size of 0.
  ASSERT_EQ(parse_game_files_list(text.data(), text.size(), &list, nullptr, 0), 0);
  // 18 is the length of the path as the lookup sees it, each doubled backslash being one
  // character. Letter case and separators both differ from the listed line.
  const GameFileEntry* e = find_listed_file(&list, "MEDIA\\sounds\\A.WAV", 18);
  ASSERT_NE(e, nullptr);
  // Both entries carry the same digest, so the size is what tells them apart: 3 here, 4 for
  // default.xbe.
  EXPECT_EQ(e->size, 3u);
  // The list keeps the path as it was written, not as it was asked for.
  EXPECT_STREQ(listed_path(&list, *e), "Media/Sounds/a.wav");
  // A folder that is only the front of a listed path is no match; the whole path must agree.
  EXPECT_EQ(find_listed_file(&list, "Media/Sounds", 12), nullptr);
  free_game_files_list(&list);
}

// Makes the parent folders first, since opening a stream doesn't create them. Binary mode keeps
// the byte count equal to the listed size, and the temporary stream closes at the end of its
// statement, so the file is complete on return. An existing file is replaced.
void write_file(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Takes the identity through an open descriptor. A file that won't open fails the test but still
// returns a zeroed state; EXPECT is used because ASSERT can't return from a function with a
// result.
FileState state_of(const std::string& path) {
  FileState id{};
  const int fd = open_read_fd(path.c_str());
  EXPECT_GE(fd, 0) << path;
  if (fd >= 0) {
    EXPECT_EQ(file_state_fd(fd, &id), 0);
    close_fd(fd);
  }
  return id;
}

// A game folder, its list, and the steps a start takes on it: walk, hash, remember.
class GameFilesCheckTest : public ::testing::Test {
  public:
  // Must stay ahead of game_ and record_: members are built in the order declared, and both paths
  // come from it.
  Scratch scratch_{"game-files-check"};
  std::string game_ = scratch_.path("game");
  // Beside the game folder, not in it, so the walk in start() doesn't come across the record.
  std::string record_ = scratch_.path("record.txt");
  std::vector<std::pair<std::string, std::string>> files_ = {
      {"default.xbe", std::string(5000, 'x')},
      {"Media/big.bin", std::string(3 << 20, 'b')},
      {"Media/Sounds/one.wav", "sound one"},
      {"Media/Sounds/two.wav", "sound two"},
  };
  // Zeroed because TearDown frees it even when SetUp stops before the parse.
  GameFilesList list_{};
  // Used again by each start, so every init needs its free before the next one.
  GameFilesCheck check_;

  // Writes the files and builds the list from the same bytes, so the folder agrees with its list
  // until a test changes it.
  void SetUp() override {
    std::string text;
    for (auto& [path, bytes] : files_) {
      write_file(game_ + "/" + path, bytes);
      text += digest_of(bytes) + " " + std::to_string(bytes.size()) + " " + path + "\n";
    }
    ASSERT_EQ(parse_game_files_list(text.data(), text.size(), &list_, nullptr, 0), 0);
  }
  void TearDown() override { free_game_files_list(&list_); }

  // One start: the remembered record, the walk, the hashing, the record written again.
  // The states by path, and how many files were read.
  std::map<std::string, int> start(uint32_t* read = nullptr) {
    init_game_files_check(&check_, &list_);
    check_.settle_ticks = 0;  // the files were just written
    // The result is ignored, since the first start has no record to load.
    load_remembered_files(&check_, record_.c_str(), game_.c_str());
    for (auto& entry : fs::recursive_directory_iterator(game_)) {
      if (!entry.is_regular_file()) continue;
      // The list holds paths below the game folder with '/' separators, so the walk's paths are
      // brought to that form.
      const std::string relative = fs::relative(entry.path(), game_).generic_string();
      note_seen_file(&check_, relative.c_str(), relative.size(), state_of(entry.path().string()));
    }
    plan_hashing(&check_);
    // 64 KiB, so the 3 MiB file has to be hashed over many reads.
    std::vector<uint8_t> buffer(1 << 16);
    hash_planned_files(&check_, game_.c_str(), buffer.data(), buffer.size());
    if (check_.remembered_changed) EXPECT_EQ(save_remembered_files(&check_, record_.c_str(), game_.c_str()), 0);
    std::map<std::string, int> states;
    // Copied out, as is the count of files read, before the check is freed.
    for (size_t i = 0; i < list_.count; ++i) states[listed_path(&list_, list_.entries[i])] = check_.state[i];
    if (read) *read = check_.hashed.load();
    free_game_files_check(&check_);
    return states;
  }

  // Overwrites one byte and keeps the size, so only the contents can give the file away. Opening
  // for both reading and writing avoids truncation; the offset must lie inside the file, or it
  // would grow.
  void damage(const std::string& path, size_t at) {
    std::fstream f(game_ + "/" + path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.put('!');
  }
};

TEST_F(GameFilesCheckTest, AGoodCopyIsReadOnceThenKnownByItsIdentity) {
  uint32_t read = 0;
  for (auto& [path, state] : start(&read)) EXPECT_EQ(state, kGameFileGood) << path;
  EXPECT_EQ(read, files_.size());
  for (auto& [path, state] : start(&read)) EXPECT_EQ(state, kGameFileGood) << path;
  EXPECT_EQ(read, 0u) << "the second start reads no file's contents";
}

TEST_F(GameFilesCheckTest, EachFaultIsNamedAndOnlyAChangedFileIsReadAgain) {
  start();
  struct Fault {
    const char* name;
    void (*make)(GameFilesCheckTest* t);
    const char* path;
    int state;
  };
  // 3 << 19 is 1572864, half of the large file's 3145728 bytes. The short file goes from 9 bytes
  // to 4. The lambdas capture nothing, so they convert to plain function pointers and take the
  // fixture as an argument.
  const Fault faults[] = {
      {"one byte in the middle of a large file", [](GameFilesCheckTest* t) { t->damage("Media/big.bin", 3 << 19); },
       "Media/big.bin", kGameFileDamaged},
      {"a file cut short", [](GameFilesCheckTest* t) { fs::resize_file(t->game_ + "/Media/Sounds/one.wav", 4); },
       "Media/Sounds/one.wav", kGameFileWrongSize},
      {"a file missing", [](GameFilesCheckTest* t) { fs::remove(t->game_ + "/Media/Sounds/two.wav"); },
       "Media/Sounds/two.wav", kGameFileMissing},
  };
  // The faults pile up: each round starts with those of the earlier rounds still in the folder.
  for (const Fault& f : faults) {
    f.make(this);
    uint32_t read = 0;
    auto states = start(&read);
    EXPECT_EQ(states[f.path], f.state) << f.name;
    EXPECT_EQ(states["default.xbe"], kGameFileGood) << f.name;
  }
  // The damaged file changed its identity and was read again, alone; it is not remembered.
  uint32_t read = 0;
  // Nothing changed since the last round, so the count of 1 is the damaged file alone: default.xbe
  // is known from the record, the short file is settled by its size, and the missing one can't be
  // read.
  auto states = start(&read);
  EXPECT_EQ(states["Media/big.bin"], kGameFileDamaged);
  EXPECT_EQ(read, 1u);
}

TEST_F(GameFilesCheckTest, ARenamedFolderMissesEveryFileBelowIt) {
  start();
  fs::rename(game_ + "/Media/Sounds", game_ + "/Media/Sound");
  auto states = start();
  EXPECT_EQ(states["Media/Sounds/one.wav"], kGameFileMissing);
  EXPECT_EQ(states["Media/Sounds/two.wav"], kGameFileMissing);
  EXPECT_EQ(states["Media/big.bin"], kGameFileGood);
}

TEST_F(GameFilesCheckTest, ARecordOfAnotherFolderOrListIsNone) {
  start();
  // Another folder with the same record: nothing of it is taken.
  init_game_files_check(&check_, &list_);
  // Only the folder's name differs; the record and the list are the ones just saved and used.
  EXPECT_FALSE(load_remembered_files(&check_, record_.c_str(), (game_ + "2").c_str()));
  EXPECT_EQ(check_.has_remembered[0], 0);
  free_game_files_check(&check_);
  // Another list (one file's digest changed): the record counts for nothing either.
  GameFilesList other;
  // The path and size match the fixture's default.xbe, so a record matched on those alone would
  // wrongly be accepted.
  std::string text = kDigestA + " 5000 default.xbe\n";
  ASSERT_EQ(parse_game_files_list(text.data(), text.size(), &other, nullptr, 0), 0);
  init_game_files_check(&check_, &other);
  EXPECT_FALSE(load_remembered_files(&check_, record_.c_str(), game_.c_str()));
  free_game_files_check(&check_);
  free_game_files_list(&other);
}

TEST_F(GameFilesCheckTest, ARememberedIdentityThatChangesIsHashedAgain) {
  start();
  // Same size, same contents, written again: its identity moved, so it is read, and is good.
  write_file(game_ + "/Media/Sounds/one.wav", "sound one");
  uint32_t read = 0;
  auto states = start(&read);
  EXPECT_EQ(states["Media/Sounds/one.wav"], kGameFileGood);
  EXPECT_EQ(read, 1u);
}

TEST_F(GameFilesCheckTest, TheWarningNamesFiveThenCountsTheRest) {
  // No walk follows, so every entry still has its first state, missing.
  init_game_files_check(&check_, &list_);
  char text[2048];
  format_game_files_warning(&check_, text, sizeof text);  // nothing seen: all four missing
  EXPECT_NE(std::string(text).find("Some of the game's files are not as on the disc:"), std::string::npos) << text;
  EXPECT_NE(std::string(text).find("Media\\Sounds\\one.wav is missing"), std::string::npos) << text;
  // Four problems fit within the five that are named, so no count of the rest appears.
  EXPECT_EQ(std::string(text).find("more"), std::string::npos) << text;
  // States are set by hand to leave one problem, which turns the heading to the singular.
  check_.state[0] = check_.state[1] = check_.state[2] = kGameFileGood;
  check_.state[3] = kGameFileDamaged;
  format_game_files_warning(&check_, text, sizeof text);
  EXPECT_NE(std::string(text).find("One of the game's files is not as on the disc:\n\n"), std::string::npos);
  EXPECT_NE(std::string(text).find("is damaged: its contents differ from the disc's"), std::string::npos);
  EXPECT_NE(std::string(text).find("Copy the game from the disc again, or unpack its disc image again."),
            std::string::npos);
  EXPECT_NE(std::string(text).find("Start the game anyway?"), std::string::npos);
  free_game_files_check(&check_);

  std::string many;
  // Eight missing files, f0 to f7: f0 to f4 are named and the other 3 are counted.
  for (int i = 0; i < 8; ++i) many += kDigestA + " 1 Media/f" + std::to_string(i) + "\n";
  GameFilesList list;
  ASSERT_EQ(parse_game_files_list(many.data(), many.size(), &list, nullptr, 0), 0);
  init_game_files_check(&check_, &list);
  format_game_files_warning(&check_, text, sizeof text);
  EXPECT_NE(std::string(text).find("Media\\f4 is missing\nand 3 more\n"), std::string::npos) << text;
  EXPECT_EQ(std::string(text).find("Media\\f5"), std::string::npos);
  free_game_files_check(&check_);
  free_game_files_list(&list);
}

}  // namespace

// The unpack's check hashes behind the extraction: the damaged file is still the one named
// (the first of several), however many good files go out before its verdict, and an unpack
// with a damaged file never ends good. Driven as extract.cpp drives the watch, each piece
// written to the disk before the watch sees it; f1 outruns the hashers' copies, so the part
// of it past them is read back from the disk.
TEST(GameFilesUnpackCheck, TheFirstDamagedFileIsNamedHoweverFarTheHashingIsBehind) {
  constexpr int kFiles = 60;
  Scratch scratch("game-files-unpack");
  const std::string target = scratch.path("target");
  std::vector<std::string> bytes;
  std::string text;
  for (int i = 0; i < kFiles; ++i) {
    // f1 is exactly 24 MiB; of the others, every third is 3 MiB and the rest 1000 bytes, each plus
    // its index. So f2 has 1002 bytes and f3 has 3145731, and large files keep the hashers busy
    // while small ones pass.
    const size_t size = i == 1 ? 24u << 20 : (i % 3 == 0 ? 3u << 20 : 1000u) + i;
    bytes.push_back(std::string(size, static_cast<char>('a' + i % 26)));
    text += digest_of(bytes[i]) + " " + std::to_string(bytes[i].size()) + " Media/f" + std::to_string(i) + "\n";
  }
  GameFilesList list{};
  ASSERT_EQ(parse_game_files_list(text.data(), text.size(), &list, nullptr, 0), 0);
  struct Case {
    const char* name;
    std::vector<int> damaged;
    std::string named;  // the start of the message; empty: the unpack ends good
  };
  const std::vector<Case> cases = {
      {"none damaged", {}, ""},
      {"an early one", {3}, "Media\\f3 in the disc image is damaged"},
      {"past the copies, read back", {1}, "Media\\f1 in the disc image is damaged"},
      {"two: the first is named", {4, 40}, "Media\\f4 in the disc image is damaged"},
      {"the last, known only at the finish", {kFiles - 1}, "Media\\f59 in the disc image is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Static, so the same objects serve every case, and the init calls at the top of each round
    // have to clear what the last one left.
    static GameFilesCheck check;
    ASSERT_EQ(init_game_files_check(&check, &list), 0);
    static UnpackCheck unpack;
    init_unpack_check(&unpack, &check, target.c_str());
    const ExtractWatch& watch = unpack.watch;
    char error[512] = "";
    int r = 0;
    // Stops at the first end() that fails, which may come some files after the damaged one,
    // because the verdict arrives late.
    for (int i = 0; i < kFiles && r == 0; ++i) {
      const std::string path = target + "/Media/f" + std::to_string(i);
      std::string data = bytes[i];
      // Flips one bit in the middle of a copy; the list keeps the digest of the undamaged bytes.
      // In f1 that is at 12 MiB.
      if (std::find(c.damaged.begin(), c.damaged.end(), i) != c.damaged.end()) data[data.size() / 2] ^= 1;
      fs::create_directories(target + "/Media");
      std::ofstream out(path, std::ios::binary);
      watch.begin(watch.context, path.c_str(), data.size());
      for (size_t at = 0; at < data.size(); at += kCopyChunk) {
        const size_t n = std::min<size_t>(kCopyChunk, data.size() - at);
        // Flushed before the watch is told, because a piece the hashers have no copy of is read
        // back from the file.
        out.write(data.data() + at, static_cast<std::streamsize>(n)).flush();
        watch.piece(watch.context, data.data() + at, n);
      }
      out.close();
      r = watch.end(watch.context, path.c_str(), error, sizeof error);
    }
    // Called whether or not the loop stopped early, with a flag saying which. Damage in the last
    // files may only come out here, and a message already written by end() must survive it.
    const int finished = watch.finish(watch.context, r != 0, error, sizeof error);
    // Either call may report the failure, so the two are taken together; which one does depends on
    // timing.
    EXPECT_EQ(r != 0 || finished != 0, !c.named.empty());
    EXPECT_EQ(std::string(error).substr(0, c.named.size()), c.named);
    if (c.named.empty()) {
      EXPECT_EQ(count_game_file_problems(&check), 0u);
    }
    free_game_files_check(&check);
  }
  free_game_files_list(&list);
}

// A file the hashers fall behind on is read back from the disk; one that can't be read back
// (here it was never written) is not called damaged: the unpack ends good, and the file is
// left for the first start's check (or, had the hashers kept up, found good).
TEST(GameFilesUnpackCheck, AFileThatCanNotBeReadBackIsLeftToCheck) {
  const std::string bytes(64u << 20, 'z');
  const std::string text = digest_of(bytes) + " " + std::to_string(bytes.size()) + " Media/big.bin\n";
  GameFilesList list{};
  ASSERT_EQ(parse_game_files_list(text.data(), text.size(), &list, nullptr, 0), 0);
  static GameFilesCheck check;
  ASSERT_EQ(init_game_files_check(&check, &list), 0);
  Scratch scratch("game-files-unread");
  const std::string target = scratch.path("target"), path = target + "/Media/big.bin";
  static UnpackCheck unpack;
  init_unpack_check(&unpack, &check, target.c_str());
  const ExtractWatch& watch = unpack.watch;
  char error[512] = "";
  watch.begin(watch.context, path.c_str(), bytes.size());
  // Passes a full chunk each time, with no shorter last piece, so kCopyChunk must divide 64 MiB
  // evenly or the last call would run past the string.
  for (size_t at = 0; at < bytes.size(); at += kCopyChunk) watch.piece(watch.context, bytes.data() + at, kCopyChunk);
  EXPECT_EQ(watch.end(watch.context, path.c_str(), error, sizeof error), 0) << error;
  EXPECT_EQ(watch.finish(watch.context, false, error, sizeof error), 0) << error;
  // Both results are right, depending on how far the hashers got: good if they kept up with the
  // pieces, still to be hashed if some had to be read back.
  EXPECT_TRUE(check.state[0] == kGameFileToHash || check.state[0] == kGameFileGood) << int{check.state[0]};
  EXPECT_EQ(check.has_remembered[0], 0);  // nothing written there to remember
  free_game_files_check(&check);
  free_game_files_list(&list);
}
