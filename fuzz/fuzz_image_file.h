#pragma once
// The fuzz input as a disc image, in memory: 0x10000 zero bytes, then the input from the
// volume descriptor on. Nothing touches the disk per input.
#include <cstdint>
#include <cstring>

#include "gamefiles/disc_image.h"

constexpr uint64_t kFuzzImagePrefix = 0x10000;

struct FuzzImage {
  const uint8_t* data;
  size_t size;
};

inline int64_t read_fuzz_image(const ImageSource* source, void* buffer, size_t count,
                               uint64_t offset) {
  const auto* image = static_cast<const FuzzImage*>(source->context);
  if (offset >= source->size) return 0;
  if (count > source->size - offset) count = static_cast<size_t>(source->size - offset);
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  if (offset < kFuzzImagePrefix) {
    done = count < kFuzzImagePrefix - offset ? count : static_cast<size_t>(kFuzzImagePrefix - offset);
    memset(out, 0, done);
  }
  if (done < count) memcpy(out + done, image->data + (offset + done - kFuzzImagePrefix), count - done);
  return static_cast<int64_t>(count);
}

inline ImageSource fuzz_image_source(const FuzzImage* image) {
  return ImageSource{read_fuzz_image, const_cast<FuzzImage*>(image), kFuzzImagePrefix + image->size};
}
