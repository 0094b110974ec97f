#include "zip/volumes.h"

#include <optional>

#include "platform/file.h"

namespace quorbit::zip {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string s) {
  for (char& c : s) c = ascii_lower(c);
  return s;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The path with trailing separators and "." components removed, split into
// the directory part (with its final separator) and the last component.
struct Split {
  std::string dir;
  std::string name;
};

Split split_last_component(const std::string& path) {
  size_t end = path.size();
  for (;;) {
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return {path.substr(0, path.size() > 0 && path[0] == '/' ? 1 : 0), ""};
    size_t start = path.rfind('/', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    std::string_view comp(path.data() + start, end - start);
    if (comp == ".") {
      end = start;
      continue;
    }
    return {path.substr(0, start), std::string(comp)};
  }
}

std::optional<std::string> extension_of_name(const std::string& name) {
  if (name.empty() || name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// zip (the last volume) or z and at least two digits (a numbered volume);
// other extensions beginning with z (zst, zxp ...) name files of their own.
bool is_volume_extension(const std::string& ext) {
  const std::string lower = ascii_lower(ext);
  return lower == "zip" ||
         (lower.size() >= 3 && lower[0] == 'z' && all_digits(std::string_view(lower).substr(1)));
}

}  // namespace

std::string VolumeNames::numbered(unsigned n) const {
  std::string digits = std::to_string(n);
  if (digits.size() < 2) digits.insert(0, 1, '0');
  return base + (upper_case ? ".Z" : ".z") + digits;
}

std::string VolumeNames::last() const {
  if (!last_suffix.empty()) return base + last_suffix;
  return base + (upper_case ? ".ZIP" : ".zip");
}

bool has_volume_extension(const std::string& path) {
  auto ext = extension_of_name(split_last_component(path).name);
  return ext && is_volume_extension(*ext);
}

VolumeNames volume_names_for(const std::string& path) {
  Split parts = split_last_component(path);
  auto ext = extension_of_name(parts.name);
  VolumeNames names;
  if (ext && is_volume_extension(*ext)) {
    std::string stem = parts.name.substr(0, parts.name.size() - ext->size() - 1);
    names.base = parts.dir + stem;
    names.upper_case = (*ext)[0] == 'Z';
    if (ascii_lower(*ext) == "zip") names.last_suffix = "." + *ext;
    return names;
  }
  // A last component that is ".zip" alone has no extension but still names
  // the last volume of the set with the empty stem.
  if (ascii_lower(parts.name) == ".zip") {
    names.base = parts.dir;
    names.upper_case = parts.name[1] == 'Z';
    names.last_suffix = parts.name;
    return names;
  }
  // No volume extension: the path itself is the base name, as the probe for
  // a first volume (path + ".z01") assumes.
  names.base = path;
  return names;
}

VolumeNames volume_names_beside(const std::string& path) {
  VolumeNames names;
  names.base = path;
  if (path.size() >= 4) {
    const std::string tail = path.substr(path.size() - 4);
    if (ascii_lower(tail) == ".zip") {
      names.base = path.substr(0, path.size() - 4);
      names.last_suffix = tail;
      names.upper_case = tail[1] == 'Z';
    }
  }
  return names;
}

bool path_exists(const std::string& path) { return platform::stat_path(path).has_value(); }

std::vector<FoundVolume> find_volumes(const VolumeNames& names) {
  std::vector<FoundVolume> found;
  for (unsigned n = 1; n <= 999; ++n) {
    std::string name = names.numbered(n);
    auto status = platform::stat_path(name);
    if (!status) break;
    found.push_back({std::move(name), *status});
  }
  std::string last = names.last();
  if (auto status = platform::stat_path(last)) found.push_back({std::move(last), *status});
  return found;
}

}  // namespace quorbit::zip
