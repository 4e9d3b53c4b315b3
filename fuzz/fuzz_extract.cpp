// Extraction of arbitrary image bytes into a scratch folder. Besides the sanitizers, it
// checks that nothing is ever written outside the target folder.
#include <filesystem>
#include <system_error>

#include "fuzz/fuzz_image_file.h"
#include "gamefiles/extract.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = fuzz_scratch_path("fuzz_extract");
  static const std::string image = root + "/image.iso";
  static const std::string target = root + "/out/game";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root);
  write_fuzz_image(image, data, size);
  char error[512];
  int r = extract_image(image.c_str(), target.c_str(), nullptr, nullptr, error, sizeof error);
  if ((r != 0 && r != -1) || (r == -1) != (error[0] != '\0')) __builtin_trap();
  for (const fs::directory_entry& e : fs::directory_iterator(root))
    if (e.path().filename() != "image.iso" && e.path().filename() != "out") __builtin_trap();
  if (fs::exists(root + "/out"))
    for (const fs::directory_entry& e : fs::directory_iterator(root + "/out"))
      if (e.path().filename() != "game") __builtin_trap();
  return 0;
}
