/*
 * Binds the setup's screens to a pipeline run, whichever front end draws them. One SetupWork is
 * the context of the operations here, so the screens reach the job and the request through it.
 * Once the screens are started, a worker needs its job prepared before the run, which ends by
 * publishing done.
 */
#include "setup_ui/front_end.h"

#include <cstdio>
#include <cstring>

#include "common/limits.h"
#include "common/text.h"
#include "setup/cleanup.h"
#include "setup/pipeline.h"
#include "setup/stamp.h"
#include "setup/tool_files.h"

namespace {

SetupWork* work_of(void* context) { return static_cast<SetupWork*>(context); }

void raise_cancel(void* context) { work_of(context)->cancel_flag = 1; }

void accept_engine(void* context) {
  SetupWork* work = work_of(context);
  write_accepted_stamp(work->screens.request->root, work->job->engine_sha256);
}

uint64_t measure_tools(void* context) { return tools_size(work_of(context)->screens.request->root); }

int remove_tools(void* context) { return delete_tools(work_of(context)->screens.request->root); }

}  // namespace

void start_setup_work(SetupWork* work, SetupRequest* request, SetupJob* job, bool tools_ready,
                      int (*start_worker)(void*, char*, size_t), void (*cancel_build)(void*)) {
  work->ops = SetupScreenOps{work,          start_worker, cancel_build ? cancel_build : raise_cancel,
                             accept_engine, measure_tools, remove_tools,
                             nullptr,       nullptr};
  work->job = job;
  work->pipeline = run_setup;
  work->cancel_flag = 0;
  work->done = 0;
  work->result = 0;
  screens_start(&work->screens, request, job, &work->ops, tools_ready);
  if (!tools_ready && tool_files_at_hand(request->root)) screens_tools_at_hand(&work->screens);
  char digest[65], log_path[kUtf8PathBytes];
  // Comes after screens_start, whose memset would erase the resumed mismatch screen.
  if (built_engine_unanswered(request->root, digest, log_path, sizeof log_path))
    screens_resume_mismatch(&work->screens, digest, log_path);
}

void prepare_setup_job(SetupWork* work, ProgressReportFn report, void* context) {
  SetupJob* job = work->job;
  memset(job, 0, sizeof *job);
  job->request = work->screens.request;
  // Tools merely at hand leave tools_were_ready false, so the job still gets 1 here, whatever the
  // question said.
  job->download_tools = work->screens.tools_were_ready ? 0 : 1;
  job->sink.report = report;
  job->sink.cancel = &work->cancel_flag;
  job->sink.context = context;
  work->cancel_flag = 0;
  work->result = 0;
  __atomic_store_n(&work->done, 0, __ATOMIC_RELEASE);
}

int run_setup_work(SetupWork* work) {
  SetupJob* job = work->job;
  const int result = work->pipeline(job);
  // Closed before done is set, so whoever sees done finds the log flushed.
  if (job->log) {
    fclose(job->log);
    job->log = nullptr;
  }
  work->result = result;
  // The release order lets a thread that acquires done as 1 also read result and the job's fields.
  __atomic_store_n(&work->done, 1, __ATOMIC_RELEASE);
  return result;
}
