// The levelled logging facade shared by the library and the command. A call
// whose level does not pass the process-wide maximum level costs one
// comparison: its message pieces are not evaluated.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace quorbit::log {

enum class Level : uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

namespace detail {
// Written once by the set-up, read by every logging call.
extern std::atomic<Level> max_level;
}  // namespace detail

// The highest level any directive admits; Off until the logger is set up.
inline Level max_level() { return detail::max_level.load(std::memory_order_relaxed); }

// Judges a record against the installed logger's filter and writes it to
// standard error; does nothing before the logger is installed.
// `make_message` is called only once the target and level have passed. A
// record that cannot be made for want of memory is dropped, so a logging
// call never throws.
void dispatch(Level level, std::string_view target, const char* file, uint32_t line,
              std::string (*make_message)(const void*), const void* ctx) noexcept;

// Joins message pieces: text is appended as is, numbers in decimal.
inline void append_piece(std::string& out, std::string_view s) { out += s; }
inline void append_piece(std::string& out, const char* s) { out += s; }
inline void append_piece(std::string& out, const std::string& s) { out += s; }
template <std::integral T>
void append_piece(std::string& out, T v) {
  if constexpr (std::same_as<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::same_as<T, char>) {
    out += v;
  } else {
    out += std::to_string(v);
  }
}

template <class... Pieces>
std::string concat(const Pieces&... pieces) {
  std::string out;
  (append_piece(out, pieces), ...);
  return out;
}

template <class F>
void log_with(Level level, std::string_view target, const char* file, uint32_t line, const F& make) {
  dispatch(level, target, file, line,
           [](const void* ctx) -> std::string { return (*static_cast<const F*>(ctx))(); }, &make);
}

}  // namespace quorbit::log

#define QUORBIT_LOG(level, target, ...)                                              \
  do {                                                                               \
    if (static_cast<int>(level) <= static_cast<int>(::quorbit::log::max_level())) {  \
      ::quorbit::log::log_with(level, target, __FILE__, __LINE__,                    \
                               [&] { return ::quorbit::log::concat(__VA_ARGS__); }); \
    }                                                                                \
  } while (0)

#define LOG_ERROR(target, ...) QUORBIT_LOG(::quorbit::log::Level::Error, target, __VA_ARGS__)
#define LOG_WARN(target, ...) QUORBIT_LOG(::quorbit::log::Level::Warn, target, __VA_ARGS__)
#define LOG_INFO(target, ...) QUORBIT_LOG(::quorbit::log::Level::Info, target, __VA_ARGS__)
#define LOG_DEBUG(target, ...) QUORBIT_LOG(::quorbit::log::Level::Debug, target, __VA_ARGS__)
