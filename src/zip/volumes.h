// Names of the volumes of a split archive: numbered volumes base.z01 to
// base.z999 and the last volume base.zip, all formed from one base name.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace quorbit::zip {

struct VolumeNames {
  std::string base;         // the path less its volume extension
  bool upper_case = false;  // ".Z01"/".ZIP" when the path's extension was upper case
  // The last volume's extension exactly as the path spelled it (".Zip"),
  // when the path named the last volume; empty otherwise.
  std::string last_suffix;

  // base + ".z" + n with at least two digits (".z01" ... ".z999").
  std::string numbered(unsigned n) const;
  // base + ".zip" (or the suffix the path used).
  std::string last() const;
};

// True when the extension alone marks `path` as a volume of a set: zip, or
// z and at least two digits (z01, z100), in either letter case. The
// extension is that of the last component (trailing separators and "."
// components ignored): the text after its last ".", none when that "." is
// the component's first character or there is none.
bool has_volume_extension(const std::string& path);

// Derives the base name of the set that `path` (any of its volumes, or the
// base name itself) belongs to. Only the last path component is examined.
VolumeNames volume_names_for(const std::string& path);

// The names of the set whose base name is `path` without a volume
// extension: the path less a final ".zip" (in any letter case), whose first
// volume is the name a probe for a set beside the path looks for.
VolumeNames volume_names_beside(const std::string& path);

// True when something exists at `path` (following symbolic links).
bool path_exists(const std::string& path);

// A volume that exists, with its status as the search saw it (symbolic
// links followed).
struct FoundVolume {
  std::string path;
  struct stat status;
};

// The existing volumes, numbered ones upward until the first gap (at most
// 999), then the last volume when it exists.
std::vector<FoundVolume> find_volumes(const VolumeNames& names);

}  // namespace quorbit::zip
