#pragma once
// Files whose data is not on this PC: placeholders of a cloud folder (OneDrive's "online
// only") and files moved to offline storage. Windows fetches them at the first read or open,
// which for a disc image can be gigabytes while nothing seems to happen.
#include <cstdint>

inline constexpr uint32_t kFileAttributeDirectory = 0x10;        // FILE_ATTRIBUTE_DIRECTORY
inline constexpr uint32_t kAttributeOffline = 0x1000;            // FILE_ATTRIBUTE_OFFLINE
inline constexpr uint32_t kAttributeRecallOnOpen = 0x40000;      // FILE_ATTRIBUTE_RECALL_ON_OPEN
inline constexpr uint32_t kAttributeRecallOnDataAccess = 0x400000;  // ..._RECALL_ON_DATA_ACCESS
inline constexpr uint32_t kInvalidAttributes = 0xFFFFFFFF;      // INVALID_FILE_ATTRIBUTES

// True for a file (not a folder) whose data Windows must fetch before it can be read. A folder
// marked recall-on-open only has its listing elsewhere; its files say for themselves.
inline bool is_online_only(uint32_t attributes) {
  if (attributes == kInvalidAttributes || (attributes & kFileAttributeDirectory)) return false;
  return (attributes &
          (kAttributeOffline | kAttributeRecallOnOpen | kAttributeRecallOnDataAccess)) != 0;
}
