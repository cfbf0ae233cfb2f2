// Whether the source and destination folders of a run lie inside one another.
//
// A destination inside the source would back itself up run after run, each mirror holding a
// copy of the previous one; a source inside the destination would be overwritten by the
// store. The paths compared are resolved real paths (links, "." and ".." gone), compared
// component by component: C:\data2 is not inside C:\data.
#pragma once

#include <string>

namespace tessaleaf {

enum class FolderOverlap {
  Apart,
  DestinationInsideSource,  // the run can go on with the destination left out of the scan
  SourceInsideDestination,
  SameFolder,
};

// Where `destination` lies relative to `source`; both in the program's path form. Letter
// case counts: the paths are expected as the file system spells them (resolved).
FolderOverlap FindOverlap(const std::u16string& source, const std::u16string& destination);

// The exclusion rule line that keeps the folder `inner` out of a scan of `outer`: anchored
// and for folders only, such as \backup\store\ for outer C:\data and inner
// C:\data\backup\store. `inner` must lie inside `outer` (FindOverlap gives
// DestinationInsideSource for them).
std::u16string RuleExcludingInnerFolder(const std::u16string& outer, const std::u16string& inner);

}  // namespace tessaleaf
