// Decoding a reply on a thread whose stack is sized for the deepest reply.
// SPDX-License-Identifier: MIT
#include "weather/decode_on_own_stack.h"

#include <pthread.h>

#include <cstddef>
#include <new>

namespace weather {
namespace {

// The decoder recurses, about 190 bytes a level in the release build (2 MiB
// for the 10,000 levels it takes; more in unoptimized builds).
#ifdef NDEBUG
constexpr std::size_t kDecodeStack = std::size_t{4} << 20;
#else
constexpr std::size_t kDecodeStack = std::size_t{16} << 20;
#endif
// Replies nest a few levels.
constexpr std::size_t kCallerStackDepth = 64;

struct DecodeJob {
  std::string_view text;
  WeatherAPI* record;
  std::size_t maxDepth = kMaxDepth;
  DecodeReport report{};
  bool outOfMemory = false;
};

void* runDecodeJob(void* data) {
  auto* job = static_cast<DecodeJob*>(data);
  try {
    job->report = decode(job->text, *job->record, job->maxDepth);
  } catch (const std::bad_alloc&) {
    job->outOfMemory = true;
  }
  return nullptr;
}

}  // namespace

DecodeReport decodeOnOwnStack(std::string_view text, WeatherAPI& record) {
  DecodeJob job{text, &record};
  pthread_attr_t attributes;
  pthread_t thread;
  bool started = false;
  if (::pthread_attr_init(&attributes) == 0) {
    started = ::pthread_attr_setstacksize(&attributes, kDecodeStack) == 0 &&
              ::pthread_create(&thread, &attributes, runDecodeJob, &job) == 0;
    ::pthread_attr_destroy(&attributes);
  }
  if (started) {
    ::pthread_join(thread, nullptr);
  } else {
    job.maxDepth = kCallerStackDepth;
    runDecodeJob(&job);
  }
  if (job.outOfMemory) throw std::bad_alloc();
  return job.report;
}

}  // namespace weather
