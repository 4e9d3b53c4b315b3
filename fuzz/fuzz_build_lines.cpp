// The build script's output, any bytes: split into lines as the runner does and read as the
// progress protocol does. Every report must carry finite numbers and in-bounds texts, and the
// job's fields must stay terminated within their sizes.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "setup/progress.h"
#include "setup/runner.h"

namespace {

int check_report(void*, double from, double to, double seconds, double span, const char* status,
                 const char* log_line) {
  if (!std::isfinite(from) || !std::isfinite(to) || !std::isfinite(seconds) || !std::isfinite(span))
    abort();
  if (status && strlen(status) > 4095) abort();
  if (log_line && strlen(log_line) > 4095) abort();
  return 0;
}

void line(void* job, const char* text) { on_build_line(static_cast<SetupJob*>(job), text); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SetupJob job;
  memset(&job, 0, sizeof job);
  job.sink.report = check_report;
  static LineSplitter splitter;
  line_splitter_init(&splitter, line, &job);
  // Two chunks, split where the first byte says, as the pipe may cut anywhere.
  size_t cut = size ? data[0] % (size + 1) : 0;
  line_splitter_feed(&splitter, reinterpret_cast<const char*>(data), cut);
  line_splitter_feed(&splitter, reinterpret_cast<const char*>(data) + cut, size - cut);
  line_splitter_finish(&splitter);
  if (strnlen(job.message, sizeof job.message) == sizeof job.message) abort();
  if (strnlen(job.engine_sha256, sizeof job.engine_sha256) == sizeof job.engine_sha256) abort();
  if (strnlen(job.engine_status, sizeof job.engine_status) == sizeof job.engine_status) abort();
  if (strnlen(job.generated_sha256, sizeof job.generated_sha256) == sizeof job.generated_sha256) abort();
  if (strnlen(job.generated_status, sizeof job.generated_status) == sizeof job.generated_status) abort();
  return 0;
}
