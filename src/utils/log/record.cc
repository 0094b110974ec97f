#include "utils/log/record.h"

#include <cstdio>

namespace quorbit::log {

namespace {

constexpr char kEsc = '\x1B';
constexpr std::string_view kReset = "\x1B[0m";

std::string_view level_style(Level level) {
  switch (level) {
    case Level::Error: return "\x1B[1m\x1B[31m";
    case Level::Warn: return "\x1B[33m";
    case Level::Info: return "\x1B[32m";
    case Level::Debug: return "\x1B[34m";
    case Level::Trace: return "\x1B[36m";
    case Level::Off: break;
  }
  return "";
}

unsigned char byte_at(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

bool is_c1(std::string_view s, size_t i, unsigned char which) {
  return i + 1 < s.size() && byte_at(s, i) == 0xC2 && byte_at(s, i + 1) == which;
}

// Skips a control sequence's parameters, intermediates and final byte,
// starting after its introducer. A byte that cannot continue the sequence
// ends it and is left for the caller.
size_t skip_csi(std::string_view s, size_t i) {
  while (i < s.size() && byte_at(s, i) >= 0x30 && byte_at(s, i) <= 0x3F) ++i;
  while (i < s.size() && byte_at(s, i) >= 0x20 && byte_at(s, i) <= 0x2F) ++i;
  if (i < s.size() && byte_at(s, i) >= 0x40 && byte_at(s, i) <= 0x7E) ++i;
  return i;
}

// Skips the body of an operating-system command or device-control string,
// up to and including its terminator (BEL or the string terminator). Any
// other control character ends it unconsumed, so that a line feed after an
// unterminated string survives.
size_t skip_string(std::string_view s, size_t i) {
  while (i < s.size()) {
    unsigned char b = byte_at(s, i);
    if (b == 0x07) return i + 1;
    if (b == 0x1B) return i + 1 < s.size() && s[i + 1] == '\\' ? i + 2 : i;
    if (is_c1(s, i, 0x9C)) return i + 2;
    if (b < 0x20) return i;
    ++i;
  }
  return i;
}

// Skips an escape sequence, starting after the escape character.
size_t skip_escape(std::string_view s, size_t i) {
  if (i >= s.size()) return i;
  unsigned char b = byte_at(s, i);
  if (b == '[') return skip_csi(s, i + 1);
  if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') return skip_string(s, i + 1);
  if (b >= 0x20 && b <= 0x2F) {
    while (i < s.size() && byte_at(s, i) >= 0x20 && byte_at(s, i) <= 0x2F) ++i;
    if (i < s.size() && byte_at(s, i) >= 0x30 && byte_at(s, i) <= 0x7E) ++i;
    return i;
  }
  if (b >= 0x30 && b <= 0x7E) return i + 1;
  return i;
}

void append_padded(std::string& out, int value, int width) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%0*d", width, value);
  if (n > 0) out.append(buf, static_cast<size_t>(n));
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "OFF";
}

void format_log_record(std::string& out, const Record& record, bool color,
                       const std::tm& local_time) {
  out += '[';
  append_padded(out, local_time.tm_year + 1900, 4);
  out += '-';
  append_padded(out, local_time.tm_mon + 1, 2);
  out += '-';
  append_padded(out, local_time.tm_mday, 2);
  out += ' ';
  append_padded(out, local_time.tm_hour, 2);
  out += ':';
  append_padded(out, local_time.tm_min, 2);
  out += ':';
  append_padded(out, local_time.tm_sec, 2);
  out += ' ';
  if (color) out += level_style(record.level);
  out += level_name(record.level);
  if (color) out += kReset;
  out += ' ';
  out += record.file != nullptr ? record.file : "unknown";
  out += ':';
  out += std::to_string(record.line.value_or(0));
  out += "] ";
  out += record.message;
  out += '\n';
}

std::tm current_local_time() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) gmtime_r(&now, &local);
  return local;
}

void strip_escapes(std::string_view s, std::string& out) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = byte_at(s, i);
    if (b == kEsc) {
      i = skip_escape(s, i + 1);
    } else if (b < 0x20) {
      if (b == '\t' || b == '\n' || b == '\f' || b == '\r') out += static_cast<char>(b);
      ++i;
    } else if (b == 0x7F) {
      ++i;
    } else if (b == 0xC2 && i + 1 < s.size() && byte_at(s, i + 1) >= 0x80 &&
               byte_at(s, i + 1) <= 0x9F) {
      // A C1 control written as UTF-8; the eight-bit forms of the sequence
      // introducers take their sequence with them.
      unsigned char c1 = byte_at(s, i + 1);
      i += 2;
      if (c1 == 0x9B) {
        i = skip_csi(s, i);
      } else if (c1 == 0x9D || c1 == 0x90 || c1 == 0x98 || c1 == 0x9E || c1 == 0x9F) {
        i = skip_string(s, i);
      }
    } else {
      out += static_cast<char>(b);
      ++i;
    }
  }
}

}  // namespace quorbit::log
