#include "tools_release.h"

#include <cstring>

#include "common/sha256.h"

namespace fixtures {
namespace {

uint32_t crc32_of(const std::string& bytes) {
  uint32_t crc = ~0u;
  for (unsigned char c : bytes) {
    crc ^= c;
    // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void put_le32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::string tar_header(const std::string& name, size_t size, char type) {
  std::string h(512, '\0');
  memcpy(&h[0], name.data(), std::min<size_t>(name.size(), 100));
  snprintf(&h[100], 8, "%07o", type == '5' ? 0755 : 0644);
  snprintf(&h[108], 8, "%07o", 0);
  snprintf(&h[116], 8, "%07o", 0);
  snprintf(&h[124], 12, "%011zo", size);
  snprintf(&h[136], 12, "%011o", 0);
  h[156] = type;
  // The literal is split so that \0 doesn't take the two zeros after it as octal digits.
  memcpy(&h[257], "ustar\0" "00", 8);
  // The checksum counts its own field as eight spaces, so this must come before the sum.
  memset(&h[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  snprintf(&h[148], 8, "%06o", sum);
  return h;
}

}  // namespace

std::vector<uint8_t> make_tar_gz(const std::vector<TarEntry>& entries) {
  std::string tar;
  for (const TarEntry& e : entries) {
    bool folder = !e.name.empty() && e.name.back() == '/';
    tar += tar_header(e.name, folder ? 0 : e.data.size(), folder ? '5' : '0');
    if (!folder) {
      tar += e.data;
      // Pads to a whole block: 5 bytes get 507 zeros, 512 get none.
      tar.append((512 - e.data.size() % 512) % 512, '\0');
    }
  }
  tar.append(1024, '\0');
  std::vector<uint8_t> gz = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF};
  // A stored block's length has 16 bits, hence at most 65535 bytes each.
  for (size_t i = 0; i < tar.size(); i += 65535) {
    size_t n = std::min<size_t>(65535, tar.size() - i);
    gz.push_back(i + n == tar.size() ? 1 : 0);
    gz.push_back(n & 0xFF);
    gz.push_back(n >> 8);
    // The length's complement must follow it, or inflating fails.
    gz.push_back(~n & 0xFF);
    gz.push_back((~n >> 8) & 0xFF);
    gz.insert(gz.end(), tar.begin() + i, tar.begin() + i + n);
  }
  put_le32(gz, crc32_of(tar));
  put_le32(gz, static_cast<uint32_t>(tar.size()));
  return gz;
}

std::string sha256_text(const std::string& bytes) {
  Sha256 ctx;
  sha256_init(&ctx, kSha256Portable);
  sha256_update(&ctx, bytes.data(), bytes.size());
  char text[65];
  sha256_final_text(&ctx, text);
  return text;
}

ToolFiles make_tool_files(const std::string& python_exe, size_t filler) {
  ToolFiles files;
  std::string noise(filler, '\0');
  // The seed must not be zero: xorshift would then yield only zeros.
  uint32_t x = 2463534242u;
  for (char& c : noise) {
    x ^= x << 13; x ^= x >> 17; x ^= x << 5;
    c = static_cast<char>(x);
  }
  std::vector<uint8_t> gz = make_tar_gz({{"python/", ""},
                                         {"python/python.exe", python_exe},
                                         {"python/Lib/site.py", "# stand-in\n"},
                                         {"python/Lib/filler.bin", noise}});
  files.body[0].assign(gz.begin(), gz.end());
  files.body[1] = "capstone wheel stand-in\n" + std::string(3000, 'c');
  files.body[2] = "ziglang wheel stand-in\n" + std::string(5000, 'z');
  for (int i = 0; i < 3; ++i) files.sha256[i] = sha256_text(files.body[i]);
  return files;
}

}  // namespace fixtures
