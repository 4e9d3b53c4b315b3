// The unpack's cost per file against the least it can be: extract_image of an image of many
// small files, and a bare loop that makes the same folders and files with CreateDirectoryW,
// CreateFileW, WriteFile and CloseHandle, timed alternately in one run. Each shape is unpacked
// into a target that exists and is empty, as the unpack window leaves it.
//
// Usage: unpack_create_bench WORK_FOLDER [RUNS] [FILE_BYTES] [SHAPE...]
//   SHAPE is FOLDERSxFILES (0x13000: 13,000 files in the top folder); default 0x13000 13x1000.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/tree.h"
#include "costly_images.h"
#include "gamefiles/extract.h"

using namespace fixtures;

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The tree as the unpack writes it, folder by folder, each file with its own bytes.
double bare_create(const TreeNode& root, const std::wstring& target) {
  const double start = now();
  std::vector<std::pair<const TreeNode*, std::wstring>> folders{{&root, target}};
  for (size_t f = 0; f < folders.size(); ++f) {
    const auto [node, path] = folders[f];
    for (const TreeNode& child : node->children) {
      const std::wstring at = path + L"\\" + wide(child.name);
      if (child.directory) {
        CreateDirectoryW(at.c_str(), nullptr);
        folders.push_back({&child, at});
        continue;
      }
      const std::vector<uint8_t> bytes = pattern_bytes(child.name, 0, child.pattern_size);
      HANDLE file = CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "bare create failed (%lu)\n", GetLastError());
        exit(1);
      }
      DWORD written = 0;
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
      CloseHandle(file);
    }
  }
  return now() - start;
}

double unpack(const std::string& image, const std::string& target) {
  char error[512];
  const double start = now();
  if (extract_image(image.c_str(), target.c_str(), nullptr, nullptr, error, sizeof error) != 0) {
    fprintf(stderr, "unpack failed: %s\n", error);
    exit(1);
  }
  return now() - start;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: unpack_create_bench WORK_FOLDER [RUNS] [FILE_BYTES] [SHAPE...]\n");
    return 2;
  }
  const std::string work = argv[1];
  const int runs = argc > 2 ? atoi(argv[2]) : 1;
  const uint64_t bytes = argc > 3 ? strtoull(argv[3], nullptr, 10) : 1024;
  std::vector<std::string> shapes;
  for (int i = 4; i < argc; ++i) shapes.push_back(argv[i]);
  if (shapes.empty()) shapes = {"0x13000", "13x1000"};
  CreateDirectoryW(wide(work).c_str(), nullptr);
  printf("%-24s %10s %10s %7s\n", "shape", "bare s", "unpack s", "ratio");
  for (const std::string& shape : shapes) {
    const uint32_t folders = static_cast<uint32_t>(strtoul(shape.c_str(), nullptr, 10));
    const uint32_t files = static_cast<uint32_t>(strtoul(shape.c_str() + shape.find('x') + 1, nullptr, 10));
    const TreeNode tree = many_files_tree(folders, files, bytes);
    const std::string image = work + "\\" + shape + ".iso";
    write_xdvdfs(image, tree);
    std::vector<double> bare, ours;
    for (int r = 0; r < runs; ++r) {
      for (int which = 0; which < 2; ++which) {  // alternating, the bare loop first
        const std::string target = work + "\\" + (which == 0 ? "bare" : "unpacked");
        remove_wide_tree(wide(target).c_str());
        CreateDirectoryW(wide(target).c_str(), nullptr);
        if (which == 0)
          bare.push_back(bare_create(tree, wide(target)));
        else
          ours.push_back(unpack(image, target));
        remove_wide_tree(wide(target).c_str());
      }
    }
    const double b = median(bare), u = median(ours);
    char label[64];
    snprintf(label, sizeof label, "%s of %llu bytes", shape.c_str(), static_cast<unsigned long long>(bytes));
    printf("%-24s %10.2f %10.2f %7.2f\n", label, b, u, u / b);
    fflush(stdout);
    DeleteFileW(wide(image).c_str());
  }
  return 0;
}
