// An identity written once into a store, so that what belongs to the store (the claim of a
// run's temporary log) is recognised wherever the store is reached: under another drive
// letter or mount point, the path differs, the identity does not.
#pragma once

#include <optional>
#include <string>

namespace tessaleaf {

// The store's identity: 32 lowercase hexadecimal digits, kept in `.tessaleaf\store-id` in the
// store's root (beside `.tessaleaf.lock`), written once by the first run that needs it, whole or
// not at all. Made when missing unless `create` is false. Nothing when there is none and it
// cannot (or must not) be made; a file of another form is left as it is. Never raises.
std::optional<std::string> StoreIdentity(const std::u16string& root, bool create);

}  // namespace tessaleaf
