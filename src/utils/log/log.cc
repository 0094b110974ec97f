#include "utils/log/log.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <new>
#include <string>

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
  // Every record is formatted here, under g_stderr_lock. Made with the
  // logger and only cleared between records, so they reuse its capacity and
  // logging in the middle of a run registers nothing with the C library.
  std::string formatted;
  std::string stripped;
};

// Set once and kept until the process ends.
Logger* g_logger = nullptr;
std::mutex g_stderr_lock;

// Writes `bytes` to standard error; the caller holds g_stderr_lock.
void write_locked(std::string_view bytes) {
  flockfile(stderr);
  std::fflush(stderr);
  platform::write_best_effort(STDERR_FILENO, bytes);
  funlockfile(stderr);
}

}  // namespace

void install_logger(Filter filter, bool color) {
  if (g_logger != nullptr) return;
  Level max = filter.max_level();
  g_logger = new Logger{std::move(filter), color, {}, {}};
  detail::max_level.store(max, std::memory_order_relaxed);
}

void dispatch(Level level, std::string_view target, const char* file, uint32_t line,
              std::string (*make_message)(const void*), const void* ctx) noexcept {
  Logger* logger = g_logger;
  if (logger == nullptr || !logger->filter.enabled(level, target)) return;
  try {
    std::string message = make_message(ctx);
    if (!logger->filter.matches(message)) return;

    std::lock_guard<std::mutex> guard(g_stderr_lock);
    logger->formatted.clear();
    logger->stripped.clear();
    format_log_record(logger->formatted, Record{level, target, message, file, line},
                      logger->color, current_local_time());
    std::string_view out = logger->formatted;
    if (!logger->color) {
      // The message may carry escapes or control characters of its own.
      strip_escapes(logger->formatted, logger->stripped);
      out = logger->stripped;
    }
    write_locked(out);
  } catch (...) {
    // Like a record that cannot be written, one that cannot be made (for
    // want of memory, say) is lost: a diagnostic never decides how the run
    // ends.
  }
}

void write_stderr(std::string_view bytes) {
  std::lock_guard<std::mutex> guard(g_stderr_lock);
  write_locked(bytes);
}

}  // namespace quorbit::log
