// A relative path and everything below it, as a range of a map sorted by path ("\a", "\a\b",
// ...; the map's comparison may be transparent, keyed by views).
#pragma once

#include <string>

namespace tessaleaf {

// Calls `visit(item)` for the item at `path` and every item below it, in key order.
template <typename Map, typename Visit>
void ForAtOrBelow(Map& map, const std::u16string& path, Visit&& visit) {
  if (auto exact = map.find(path); exact != map.end()) visit(*exact);
  // Every path below `path` sorts between its "\" and the unit after it.
  const std::u16string below = path + u"\\";
  const std::u16string after = path + u"]";
  for (auto it = map.lower_bound(below); it != map.lower_bound(after); ++it) visit(*it);
}

// Removes the item at `path` and every item below it.
template <typename Map>
void EraseAtOrBelow(Map& map, const std::u16string& path) {
  if (const auto exact = map.find(path); exact != map.end()) map.erase(exact);
  map.erase(map.lower_bound(path + u"\\"), map.lower_bound(path + u"]"));
}

}  // namespace tessaleaf
