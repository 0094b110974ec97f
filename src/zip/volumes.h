// Names of the volumes of a split archive: numbered volumes base.z01 to
// base.z999 and the last volume base.zip, all formed from one base name.
#pragma once

#include <string>
#include <vector>

namespace quorbit::zip {

struct VolumeNames {
  std::string base;         // the path less its volume extension
  bool upper_case = false;  // ".Z01"/".ZIP" when the path's extension was upper case

  // base + ".z" + n with at least two digits (".z01" ... ".z999").
  std::string numbered(unsigned n) const;
  // base + ".zip".
  std::string last() const;
};

// Derives the base name of the set that `path` (any of its volumes, or the
// base name itself) belongs to. Only the last path component is examined.
VolumeNames volume_names_for(const std::string& path);

// The existing volumes, numbered ones upward until the first gap (at most
// 999), then the last volume when it exists.
std::vector<std::string> find_volumes(const VolumeNames& names);

}  // namespace quorbit::zip
