/*
 * Decodes, checks, repairs and trims UTF-8, with next_code_point as the one decoder that the rest
 * build on. utf8_prefix skips ASCII eight bytes at a time and calls the decoder only at non-ASCII
 * bytes; is_utf8 and utf8_lossy rest on it. trim cuts ASCII white space bytewise and decodes the
 * whole text only when a non-ASCII character sits at an edge. No state is shared between calls.
 */
#include "utils/text.h"

#include <cstdint>
#include <cstring>

#include "utils/unicode.h"

namespace quorbit::utils {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_ascii_white_space(char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

}  // namespace

// Each branch picks the shortest encoding; for U+00E9, 0xE9 >> 6 is 3, giving 0xC3, and 0xE9 &
// 0x3F is 0x29, giving 0xA9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// `text` without white space at its start (when `start`) and at its end.
std::string_view trim(std::string_view text, bool start) {
  // ASCII white space is cut bytewise; only a non-ASCII character at either
  // edge needs the full decoding below.
  std::string_view cut = text;
  if (start) {
    while (!cut.empty() && is_ascii_white_space(cut.front())) cut.remove_prefix(1);
  }
  while (!cut.empty() && is_ascii_white_space(cut.back())) cut.remove_suffix(1);
  const bool ascii_edges = cut.empty() || (static_cast<unsigned char>(cut.front()) < 0x80 &&
                                           static_cast<unsigned char>(cut.back()) < 0x80);
  // The front was not cut when `start` is false, so the first cut.size() bytes of `text` are
  // exactly what is kept.
  if (ascii_edges) return start ? cut : text.substr(0, cut.size());
  size_t first = std::string_view::npos;  // start of the first kept character
  size_t end = 0;                         // end of the last kept character
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t at = pos;
    // next_code_point has already moved `pos` past the character; U+FFFD from invalid bytes is not
    // white space, so such bytes are kept.
    if (is_white_space(next_code_point(text, pos))) continue;
    if (first == std::string_view::npos) first = at;
    end = pos;
  }
  // An all-white-space text yields an empty view at its start.
  if (first == std::string_view::npos) return text.substr(0, 0);
  return start ? text.substr(first, end - first) : text.substr(0, end);
}

}  // namespace

std::string_view trim_white_space(std::string_view text) { return trim(text, true); }

std::string_view trim_trailing_white_space(std::string_view text) { return trim(text, false); }

char32_t next_code_point(std::string_view s, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  size_t need;
  char32_t cp;
  // E0 and F0 raise the floor to reject overlong forms, ED lowers the ceiling to reject
  // surrogates, and F4 caps code points at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return kReplacement;
  }
  size_t i = pos + 1;
  for (size_t k = 0; k < need; ++k, ++i) {
    // A cut-short sequence consumes the bytes it has: "\xE2\x82" at the end gives one U+FFFD and
    // sets `pos` to 2.
    if (i >= s.size()) {
      pos = i;
      return kReplacement;
    }
    unsigned char b = byte(i);
    unsigned char min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
    // The offending byte is not consumed: for "\xE2\x41", `pos` becomes 1 and 'A' is decoded next.
    if (b < min || b > max) {
      pos = i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  return cp;
}

bool is_utf8(std::string_view bytes) { return utf8_prefix(bytes) == bytes.size(); }

size_t utf8_prefix(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    // Runs of ASCII, the common case, are checked eight bytes at a time.
    while (bytes.size() - pos >= 8) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + pos, 8);
      // Any byte with its top bit set ends the fast path, and that word is then checked byte by
      // byte.
      if (word & 0x8080808080808080ull) break;
      pos += 8;
    }
    if (pos == bytes.size()) break;
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    size_t start = pos;
    char32_t cp = next_code_point(bytes, pos);
    // A real U+FFFD is three bytes; a replacement for bad input is not.
    if (cp == kReplacement && !(pos - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD"))
      return start;
  }
  return bytes.size();
}

std::string utf8_lossy(std::string_view bytes) {
  // Valid input is copied unchanged, which skips decoding it twice.
  if (is_utf8(bytes)) return std::string(bytes);
  std::string out;
  // Each replaced byte can grow to three bytes of U+FFFD, so the reserve is only a first guess.
  out.reserve(bytes.size() + 8);
  size_t pos = 0;
  while (pos < bytes.size()) append_utf8(out, next_code_point(bytes, pos));
  return out;
}

}  // namespace quorbit::utils
