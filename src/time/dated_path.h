// Names and paths of the entries a run creates in the store, built from a Timestamp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "time/timestamp.h"

namespace tessaleaf {

// How a dated name is built: [prefix "_"] + the timestamp's text form + ["." extension].
// The store uses three: ("log", "txt") for archived logs, ("latest", "") for the mirror
// folder and ("", "") for history folders. A plain value that owns its strings.
struct NamePattern {
  std::string prefix;     // may be empty; then no "_" either
  std::string extension;  // without its dot; may be empty, then no "." either

  NamePattern(std::string prefixText, std::string extensionText)
      : prefix(std::move(prefixText)), extension(std::move(extensionText)) {}

  // The name for `timestamp`. Never fails.
  std::string format(const Timestamp& timestamp) const;
  // The name for a timestamp's text form as a name already spells it (`stamp`, which may
  // carry another offset than a clock would give). Never fails.
  std::string format(std::string_view stamp) const;

  // Whether `name` (UTF-8) starts with the prefix and "_" and ends with "." and the extension,
  // byte for byte with case counting, and what lies between is a timestamp's text form.
  // Never raises.
  bool matches(std::string_view name) const;

  // The timestamp that `name` carries. Meant for names that `matches` accepts; any other name
  // gives the all-zero Timestamp.
  Timestamp timestampOf(std::string_view name) const;

 private:
  // The text between the lead (prefix and "_") and the tail ("." and extension); nothing when
  // the name lacks either.
  std::optional<std::string_view> middleOf(std::string_view name) const;
};

// One dated entry of the store: the moment it is named after, how its name is built and the
// full path of the folder that holds it. A plain value, built once and copied freely.
struct DatedPath {
  Timestamp timestamp;
  NamePattern pattern;
  std::u16string folder;

  DatedPath(const Timestamp& stamp, NamePattern namePattern, std::u16string holder)
      : timestamp(stamp), pattern(std::move(namePattern)), folder(std::move(holder)) {}

  // The entry's full path: `folder`, one backslash, the formatted name. Never fails (the name
  // is ASCII whenever the prefix and extension are).
  std::u16string path() const;
};

}  // namespace tessaleaf
