#include "setup/progress.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/limits.h"
#include "common/text.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char* skip_blanks(const char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

// A decimal number with optional sign, fraction and exponent (no "inf", "nan", hex or a value
// beyond a double: the bar must only ever get finite plans from a line). Returns the end, or null when none stands at p.
const char* read_number(const char* p, double* value) {
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  const char* digits = p;
  while (is_digit(*p)) ++p;
  bool any = p > digits;
  if (*p == '.') {
    ++p;
    const char* fraction = p;
    while (is_digit(*p)) ++p;
    any = any || p > fraction;
  }
  if (!any) return nullptr;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (is_digit(*q)) {
      while (is_digit(*q)) ++q;
      p = q;
    }
  }
  char text[kUtf8PathBytes];
  size_t n = static_cast<size_t>(p - start);
  if (n >= sizeof text) return nullptr;
  memcpy(text, start, n);
  text[n] = '\0';
  *value = strtod(text, nullptr);
  return std::isfinite(*value) ? p : nullptr;  // 1e999 is no plan either
}

// "step %lf %lf %n": the two numbers and where the status text begins.
bool read_step_line(const char* line, double* seconds, double* span, const char** status) {
  if (strncmp(line, "step", 4) != 0) return false;
  const char* p = read_number(skip_blanks(line + 4), seconds);
  if (p == nullptr) return false;
  p = read_number(skip_blanks(p), span);
  if (p == nullptr) return false;
  *status = skip_blanks(p);
  return true;
}

}  // namespace

void sink_report(const ProgressSink* sink, double from, double to, double seconds,
                 double span_seconds, const char* status, const char* log_line) {
  if (sink != nullptr && sink->report != nullptr)
    sink->report(sink->context, from, to, seconds, span_seconds, status, log_line);
}

void on_build_line(SetupJob* job, const char* line) {
  log_to_file(job, line);
  double seconds = 0, span = 0;
  const char* status = nullptr;
  if (read_step_line(line, &seconds, &span, &status)) {
    sink_report(&job->sink, -1, 1, seconds, span, status, nullptr);
    return;
  }
  if (strncmp(line, "done ", 5) == 0) {
    // Words the line lacks leave their fields as they were; a longer word is cut at the width
    // and its rest read as the next field.
    sscanf(line + 5, "%64s %15s %64s %15s", job->engine_sha256, job->engine_status,
           job->generated_sha256, job->generated_status);
  } else if (strncmp(line, "error: ", 7) == 0) {
    copy_text(job->message, sizeof job->message, line + 7);
  }
  sink_report(&job->sink, -1, -1, 0, 0, nullptr, line);
}

void job_log(SetupJob* job, const char* line) {
  log_to_file(job, line);
  sink_report(&job->sink, -1, -1, 0, 0, nullptr, line);
}

int job_fail(SetupJob* job, const char* format, ...) {
  char text[kMessageBytes];
  va_list args;
  va_start(args, format);
  vformat_into(text, sizeof text, format, args);
  va_end(args);
  copy_text(job->message, sizeof job->message, text);
  job_log(job, text);
  return -1;
}

void log_to_file(SetupJob* job, const char* line) {
  if (job->log == nullptr) return;
  fputs(line, job->log);
  fputc('\n', job->log);
  fflush(job->log);
}
