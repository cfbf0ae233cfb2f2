// The exclusion decision of one scan, built from rule lines.
//
// Built once before a scan and only read afterwards; filters are immutable, so a FilterSet may
// be read from any thread once built.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filter/rules.h"
#include "platform/platform.h"

namespace tessaleaf {

// The filter of one rule.
class IFilter {
 public:
  virtual ~IFilter() = default;
  // Whether the rule designates the entry `name` lying in the folder reached from the scanned
  // root through the folders named `parents` (outermost first; empty for the root's entries).
  virtual bool matches(const std::u16string& name,
                       const std::vector<std::u16string>& parents) const = 0;
  // 1 when the rule applies to folders only, 0 when to files and folders alike.
  virtual std::int32_t isFolderOnly() const = 0;
};

// Fields shared by both kinds of filter.
class RuleFilter : public IFilter {
 public:
  explicit RuleFilter(const ParsedRule& rule);
  std::int32_t isFolderOnly() const override { return folderOnly_; }

 protected:
  std::u16string name_;
  std::vector<std::u16string> parents_;
  std::int32_t folderOnly_;
};

// An anchored rule: designates exactly one place, the entry `name` whose folders from just
// below the root are named exactly `parents`.
class RootFilter : public RuleFilter {
 public:
  using RuleFilter::RuleFilter;
  bool matches(const std::u16string& name,
               const std::vector<std::u16string>& parents) const override;
};

// A rule without a leading backslash: designates, at any depth, every entry named `name`
// whose nearest enclosing folders are named `parents` (so tmp\old.log matches old.log in
// every folder named tmp, and a rule without parents matches the name anywhere).
class LeafFilter : public RuleFilter {
 public:
  using RuleFilter::RuleFilter;
  bool matches(const std::u16string& name,
               const std::vector<std::u16string>& parents) const override;
};

struct FilterSet {
  std::vector<std::shared_ptr<IFilter>> filters;        // for files and folders, in rule order
  std::vector<std::shared_ptr<IFilter>> folderFilters;  // for folders only, in rule order
  // Folders the scan never enters through a link, by identity: the run's own store, which a
  // link inside the source could otherwise copy into its own mirror on every run.
  std::vector<FolderIdentity> foldersNotEntered;
  // Whether files whose data is only online (cloud placeholders) are kept in the scan, to be
  // read (which downloads them) when their bytes are needed, rather than left out. Leaving
  // them out is a policy for the source only, which the source's filters take from the user
  // (--fetch-online-only): in a store (a mirror in a synced folder whose client freed the
  // space) such a file is present, and is compared, saved into history and removed as what it
  // is. So a set made by BuildFilterSet keeps them.
  bool fetchOnlineOnly = true;

  // Whether the entry `name` (a folder when `isFolder`), lying in the folder reached through
  // `parents` from the scanned root, is excluded by any rule.
  bool isExcluded(const std::u16string& name, bool isFolder,
                  const std::vector<std::u16string>& parents) const;
};

// The filters of the rule lines, in order. Lines that carry no rule (empty, or one backslash)
// are skipped. The lines may come from `ReadRules` or be made by the program (for example to
// keep a folder out of a scan); no lines give a set that excludes nothing.
FilterSet BuildFilterSet(const std::vector<std::u16string>& ruleLines);

}  // namespace tessaleaf
