// SHA-256: the published example vectors and whole files around the block and buffer edges,
// through both block functions.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/sha256.h"

namespace fs = std::filesystem;

namespace {

// Portable code comes first and needs no check. The extensions code joins the list when
// sha256_extensions_available() reports it, so a loop over this list covers both block functions
// where it can and the portable one elsewhere.
std::vector<Sha256Code> codes() {
  std::vector<Sha256Code> c = {kSha256Portable};
  if (sha256_extensions_available()) c.push_back(kSha256Extensions);
  return c;
}

// Hashes data in pieces of the given size, the last one shortened to what is left: 100 bytes by 64
// go in as 64 and 36. The piece must not be 0, or the loop would not advance. Empty data makes no
// update call at all, so init and final alone give its digest.
std::string digest_of(const std::string& data, Sha256Code code, size_t piece) {
  Sha256 ctx;
  EXPECT_EQ(sha256_init(&ctx, code), 0);
  for (size_t at = 0; at < data.size(); at += piece)
    sha256_update(&ctx, data.data() + at, std::min(piece, data.size() - at));
  // 64 hex digits and the closing zero.
  char out[65];
  sha256_final_text(&ctx, out);
  return out;
}

class Sha256File : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tolv-sha256-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& data) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << data;
    return p.string();
  }
  fs::path dir_;
};

}  // namespace

TEST(Sha256, PublishedVectorsOnBothPaths) {
  struct Case { std::string data; const char* want; } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  ASSERT_FALSE(codes().empty());
  for (Sha256Code code : codes())
    for (const auto& c : cases)
      for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{1000}, size_t{1} << 20})
        EXPECT_EQ(digest_of(c.data, code, piece), c.want)
            << "code " << code << ", " << c.data.size() << " bytes in pieces of " << piece;
}

TEST(Sha256, ExtensionsRefusedOnlyWithoutTheCpu) {
  Sha256 ctx;
  // Comparing the two truth values checks both directions: init succeeds with the CPU support and
  // fails without it.
  EXPECT_EQ(sha256_init(&ctx, kSha256Extensions) == 0, sha256_extensions_available());
}

TEST_F(Sha256File, FilesAroundBlockAndBufferEdgesAgreeOnBothPaths) {
  // Up to 2 MiB a file is read and hashed in turn; from there a second thread reads 1 MiB
  // pieces into a ring of four, which the largest size goes round more than once.
  const size_t mib = size_t{1} << 20;
  std::string bytes(5 * mib + 77, '\0');
  // A fixed seed gives the same bytes on each run. The multiplication wraps at 32 bits, and the
  // top byte is taken because the low bits of such a generator repeat after a short period.
  uint32_t x = 12345;
  for (char& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<char>(x >> 24);
  }
  // Padding adds one byte and an 8-byte length: 55 + 9 = 64 still fits one block, 56 needs a
  // second.
  for (size_t size : {size_t{0}, size_t{1}, size_t{55}, size_t{56}, size_t{64}, size_t{65535},
                      size_t{65536}, size_t{65537}, size_t{265537}, mib, 2 * mib - 1, 2 * mib,
                      2 * mib + 1, 5 * mib + 77}) {
    std::string data = bytes.substr(0, size);
    std::string path = write("f" + std::to_string(size), data);
    // The expected digest comes from memory, not from the file reader. Both piece sizes are odd,
    // so their ends drift across the 64-byte blocks.
    std::string want = digest_of(data, kSha256Portable, size < mib ? 7 : 4099);
    for (Sha256Code code : {kSha256Auto, kSha256Portable, kSha256Extensions}) {
      if (code == kSha256Extensions && !sha256_extensions_available()) continue;
      char out[65];
      ASSERT_EQ(sha256_file_using(path.c_str(), out, code), 0);
      EXPECT_EQ(out, want) << size << " bytes, code " << code;
    }
    char out[65];
    ASSERT_EQ(sha256_file(path.c_str(), out), 0);
    EXPECT_EQ(out, want);
  }
  char out[65];
  sha256_file(write("empty", "").c_str(), out);
  EXPECT_STREQ(out, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(Sha256File, MissingOrUnreadableFileGivesMinusOneAndEmptyText) {
  char out[65];
  // Filled beforehand, so an empty text afterwards must have been written by the call.
  memset(out, 'x', sizeof out);
  EXPECT_EQ(sha256_file((dir_ / "nothing-here").string().c_str(), out), -1);
  EXPECT_STREQ(out, "");
  // A folder opens natively but every read fails: no digest of nothing.
  memset(out, 'x', sizeof out);
  EXPECT_EQ(sha256_file(dir_.string().c_str(), out), -1);
  EXPECT_STREQ(out, "");
}
