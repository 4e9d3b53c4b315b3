#pragma once
// A small file system for full-disk tests. TOLV_SMALL_DISK names one (under Wine a drive letter
// that tests/windows/small_disk.sh mounts and links); natively, as root, an 8 MiB tmpfs is
// mounted on the folder given for the life of this object. path() is empty, and reason() says
// why, when there is none.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

class SmallDisk {
 public:
  explicit SmallDisk(const std::string& folder) {
    if (const char* given = getenv("TOLV_SMALL_DISK"); given != nullptr && given[0] != '\0') {
      path_ = given;
      return;
    }
#ifndef _WIN32
    std::filesystem::create_directories(folder);
    if (geteuid() != 0) {
      reason_ = "not root, so no tmpfs can be mounted; set TOLV_SMALL_DISK to a folder on one";
    } else if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=8m") != 0) {
      reason_ = std::string("the tmpfs mount was refused (") + strerror(errno) + ")";
    } else {
      path_ = mounted_ = folder;
    }
#else
    (void)folder;
    const char* why = getenv("TOLV_SMALL_DISK_UNAVAILABLE");
    reason_ = why != nullptr ? why : "run through tests/windows/small_disk.sh, which mounts one";
#endif
  }
  ~SmallDisk() {
#ifndef _WIN32
    if (!mounted_.empty()) umount(mounted_.c_str());
#endif
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string path_, reason_, mounted_;
};
