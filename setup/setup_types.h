#pragma once
// The records the setup's parts hand each other: the entry's request, one pipeline run, and
// the choose-game callback. Plain structs, fields in a fixed order.
#include <cstdint>
#include <cstdio>

#include "common/limits.h"
#include "common/progress_sink.h"

// Fills buffer with the game's folder or disc image as UTF-8; 0 when the user gave none.
typedef int (*ChooseGameFn)(void* context, char* buffer, size_t size);

struct SetupRequest {
  char root[kUtf8GamePathBytes];  // the launcher folder as UTF-8
  ChooseGameFn choose_game;
  void* choose_context;
  char game_folder[kUtf8PathBytes];
};

struct SetupJob {
  SetupRequest* request;
  uint32_t download_tools;
  ProgressSink sink;
  char message[kMessageBytes];
  char log_path[kUtf8PathBytes];
  char engine_sha256[65];
  char engine_status[16];
  char generated_sha256[65];
  char generated_status[16];
  FILE* log;
  double tools_progress_end;
};

// What a setup front end returns to the entry.
enum SetupOutcome : int {
  kSetupReady = 0,
  kSetupDeclined = 1,
  kSetupFailed = 2,
};
