/*
 * Builds dated names and takes them apart again around the same two pieces, the prefix with its
 * "_" and the extension with its dot. Formatting puts the stamp text between them. Matching and
 * reading back first cut both off through one shared helper, then leave the rest to
 * Timestamp::parse.
 */
#include "time/dated_path.h"

#include "paths/text.h"

namespace tessaleaf {

std::string NamePattern::format(const Timestamp& timestamp) const {
  return format(std::string_view(timestamp.toString()));
}

std::string NamePattern::format(std::string_view stamp) const {
  std::string name;
  if (!prefix.empty()) name += prefix + "_";
  name += stamp;
  if (!extension.empty()) name += "." + extension;
  return name;
}

std::optional<std::string_view> NamePattern::middleOf(std::string_view name) const {
  std::string_view middle = name;
  if (!prefix.empty()) {
    const std::string lead = prefix + "_";
    if (!name.starts_with(lead)) return std::nullopt;
    middle.remove_prefix(lead.size());
  }
  if (!extension.empty()) {
    const std::string tail = "." + extension;
    if (!name.ends_with(tail)) return std::nullopt;
    // A name shorter than lead and tail together (the two overlapping) has no middle.
    if (middle.size() < tail.size()) return std::nullopt;
    middle.remove_suffix(tail.size());
  }
  // With ("log", "txt"), "log_2019-03-07T142305+0100.txt" leaves "2019-03-07T142305+0100". The
  // view points into the caller's `name`, which must outlive it.
  return middle;
}

bool NamePattern::matches(std::string_view name) const {
  const auto middle = middleOf(name);
  return middle && Timestamp::parse(*middle).has_value();
}

Timestamp NamePattern::timestampOf(std::string_view name) const {
  const auto middle = middleOf(name);
  if (!middle) return Timestamp();
  return Timestamp::parse(*middle).value_or(Timestamp());
}

std::u16string DatedPath::path() const {
  return JoinPath(folder, FromUtf8(pattern.format(timestamp)));
}

}  // namespace tessaleaf
