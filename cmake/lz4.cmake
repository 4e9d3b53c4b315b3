# LZ4 for the compressed disc images (CSO, CCI): Debian's liblz4-dev natively, and for MinGW the
# static library scripts/bootstrap.sh builds from Debian's source package into its prefix (the
# toolchain file searches there). The static library comes first, so the exe needs no DLL.
# One imported target, LZ4::lz4, for whatever reads or writes those images.
find_path(TOLV_LZ4_INCLUDE lz4.h REQUIRED)
find_library(TOLV_LZ4 NAMES liblz4.a lz4 REQUIRED)
if(NOT TARGET LZ4::lz4)
  add_library(LZ4::lz4 UNKNOWN IMPORTED)
  set_target_properties(LZ4::lz4 PROPERTIES
    IMPORTED_LOCATION "${TOLV_LZ4}"
    INTERFACE_INCLUDE_DIRECTORIES "${TOLV_LZ4_INCLUDE}")
endif()
