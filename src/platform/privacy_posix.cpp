// Keeping the store private on POSIX: nothing to do, since every copy keeps its source's
// permission bits, and the store's own folders are made with the user's creation mask.
#include "platform/posix_internal.h"

namespace tessaleaf {
namespace detail {

std::optional<std::string> PosixPlatform::keepPrivate(const std::u16string&) {
  return std::nullopt;
}

}  // namespace detail
}  // namespace tessaleaf
