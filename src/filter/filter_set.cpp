/*
 * Turns rule lines into filters and decides whether a scan leaves an entry out. BuildFilterSet
 * parses each line and puts its filter in one of two lists, by whether the rule is for folders
 * only; isExcluded then asks the lists and stops at the first match. One match is enough, and no
 * rule can bring an entry back.
 */
#include "filter/filter_set.h"

#include <algorithm>

namespace tessaleaf {
namespace {

// Unequal lengths are the common case and settle the comparison without touching the units.
bool SameName(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && a == b;
}

// Whether `tail` equals the last elements of `path`, compared from the innermost outwards.
bool EndsWithFolders(const std::vector<std::u16string>& path,
                     const std::vector<std::u16string>& tail) {
  // std::equal takes its length from `tail` alone, so a longer `tail` would be compared past the
  // outermost folder of `path`.
  if (tail.size() > path.size()) return false;
  return std::equal(tail.rbegin(), tail.rend(), path.rbegin(), SameName);
}

}  // namespace

RuleFilter::RuleFilter(const ParsedRule& rule)
    : name_(rule.name), parents_(rule.parents), folderOnly_(rule.folderOnly ? 1 : 0) {}

bool RootFilter::matches(const std::u16string& name,
                         const std::vector<std::u16string>& parents) const {
  // Equal counts turn the comparison of endings into one of whole paths: \tmp\old.log does not
  // match old.log under a\tmp, while tmp\old.log does.
  return SameName(name, name_) && parents.size() == parents_.size() &&
         EndsWithFolders(parents, parents_);
}

bool LeafFilter::matches(const std::u16string& name,
                         const std::vector<std::u16string>& parents) const {
  return SameName(name, name_) && EndsWithFolders(parents, parents_);
}

bool FilterSet::isExcluded(const std::u16string& name, bool isFolder,
                           const std::vector<std::u16string>& parents) const {
  auto matching = [&](const std::shared_ptr<IFilter>& filter) {
    return filter->matches(name, parents);
  };
  if (std::any_of(filters.begin(), filters.end(), matching)) return true;
  return isFolder && std::any_of(folderFilters.begin(), folderFilters.end(), matching);
}

FilterSet BuildFilterSet(const std::vector<std::u16string>& ruleLines) {
  FilterSet set;
  for (const std::u16string& line : ruleLines) {
    if (!IsRuleLine(line)) continue;
    ParsedRule rule = ParseRule(line);
    std::shared_ptr<IFilter> filter;
    if (rule.anchored) {
      filter = std::make_shared<RootFilter>(rule);
    } else {
      filter = std::make_shared<LeafFilter>(rule);
    }
    (filter->isFolderOnly() != 0 ? set.folderFilters : set.filters).push_back(std::move(filter));
  }
  return set;
}

}  // namespace tessaleaf
