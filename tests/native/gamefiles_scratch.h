#pragma once
// A scratch folder of a test's own under the temp dir, removed afterwards.
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define TOLV_GETPID _getpid
#else
#include <unistd.h>
#define TOLV_GETPID getpid
#endif

class Scratch {
 public:
  explicit Scratch(const std::string& name) {
    root_ = std::filesystem::temp_directory_path() /
            ("tolv-" + name + "-" + std::to_string(TOLV_GETPID()));
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    std::filesystem::create_directories(root_);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // A path inside the scratch folder, with '/' separators (accepted everywhere).
  std::string path(const std::string& rel = "") const {
    std::string base = root_.generic_string();
    return rel.empty() ? base : base + "/" + rel;
  }

 private:
  std::filesystem::path root_;
};
