#include "utils/log/log.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/file.h"
#include "utils/log/logger.h"
#include "utils/log/record.h"

namespace quorbit::log {

namespace detail {
std::atomic<Level> max_level{Level::Off};
}  // namespace detail

namespace {

struct Logger {
  Filter filter;
  bool color;
};

// Set once and kept until the process ends.
const Logger* g_logger = nullptr;
std::mutex g_stderr_lock;

}  // namespace

void install_logger(Filter filter, bool color) {
  if (g_logger != nullptr) return;
  Level max = filter.max_level();
  g_logger = new Logger{std::move(filter), color};
  detail::max_level.store(max, std::memory_order_relaxed);
}

void dispatch(Level level, std::string_view target, const char* file, uint32_t line,
              std::string (*make_message)(const void*), const void* ctx) {
  const Logger* logger = g_logger;
  if (logger == nullptr || !logger->filter.enabled(level, target)) return;
  std::string message = make_message(ctx);
  if (!logger->filter.matches(message)) return;

  // Kept per thread and only cleared, so records reuse its capacity.
  thread_local std::string formatted;
  thread_local std::string stripped;
  formatted.clear();
  stripped.clear();
  format_log_record(formatted, Record{level, target, message, file, line}, logger->color,
                    current_local_time());
  std::string_view out = formatted;
  if (!logger->color) {
    // The message may carry escapes or control characters of its own.
    strip_escapes(formatted, stripped);
    out = stripped;
  }

  write_stderr(out);
}

void write_stderr(std::string_view bytes) {
  std::lock_guard<std::mutex> guard(g_stderr_lock);
  flockfile(stderr);
  std::fflush(stderr);
  platform::write_best_effort(STDERR_FILENO, bytes);
  funlockfile(stderr);
}

}  // namespace quorbit::log
