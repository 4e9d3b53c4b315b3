// Placeholders for parts of the launcher that are not built yet. Each block stands in for
// one function until the area that owns it lands; the owner deletes the block then.
#include <windows.h>

#include "gamefiles/game_check.h"
#include "gamefiles/unpack.h"
#include "setup/setup_entry.h"
