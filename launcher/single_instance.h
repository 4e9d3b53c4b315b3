#pragma once
// One launcher at a time per user folder (per release folder in portable mode): two would run
// two engines on one save folder, empty each other's log and unpack into one folder at once.
// The lock is a named mutex, which Windows removes with the last process that holds it, so a
// launcher that ended in any way (a kill included) never blocks the next start. Beside it the
// game's lock, a named event the engine inherits, keeps the next start out for as long as the
// engine runs, however its launcher ended.
#ifdef _WIN32
#include <cstddef>

// "Local\TOLV-PC-" and 16 hexadecimal digits of a hash of the folder's path as the system
// resolves it (full, long names, links followed), case folded: one folder gives one name,
// however it is spelled.
void instance_lock_name(const wchar_t* folder, wchar_t* out, size_t cap);

// Takes the lock of folder for the rest of the process, and hands the game's lock to the
// launch (set_game_running_event). true: go on (also when the system gives no lock at all, as
// before there was one). false: another launcher holds it, and its window has been brought
// forward (waited for a moment when it has none yet); or the game runs, under that launcher or
// after its launcher ended, and the user has been told. Nothing else is touched.
bool take_instance_lock(const wchar_t* folder);
#endif
