/*
 * Reads a store's identity from its file or, when allowed, makes a random one and stores it.
 * StoreIdentity tries ReadIdentity first and calls NewIdentity only when no file is there, so an
 * identity once written is kept. Exceptions raised on the way end as an empty result.
 */
#include "store/store_identity.h"

#include <exception>
#include <random>
#include <string_view>

#include "log/log_name.h"
#include "platform/platform.h"
#include "store/layout.h"

namespace tessaleaf {
namespace {

constexpr std::string_view kLead = "tessaleaf store ";

bool IsIdentity(std::string_view text) {
  if (text.size() != 32) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::string> ReadIdentity(const std::u16string& path) {
  Platform& platform = CurrentPlatform();
  if (!platform.exists(path)) return std::nullopt;
  const std::string text = platform.readFile(path);
  // The lead ends in a space, so the LF is always a byte beyond it and the length computed below
  // can't wrap. A valid file is 16 + 32 + 1 = 49 bytes.
  if (!text.starts_with(kLead) || !text.ends_with('\n')) return std::nullopt;
  const std::string identity = text.substr(kLead.size(), text.size() - kLead.size() - 1);
  if (!IsIdentity(identity)) return std::nullopt;
  return identity;
}

std::string NewIdentity() {
  std::random_device source;
  std::mt19937_64 engine((static_cast<std::uint64_t>(source()) << 32) | source());
  // ReadIdentity accepts exactly 32 digits, so each half has to supply 16.
  return ToHex(engine()) + ToHex(engine());
}

}  // namespace

std::optional<std::string> StoreIdentity(const std::u16string& root, bool create) {
  const std::u16string path = StoreIdentityPath(root);
  try {
    if (auto identity = ReadIdentity(path)) return identity;
    Platform& platform = CurrentPlatform();
    // A file that exists here was refused by ReadIdentity; stopping keeps the rename below from
    // replacing it.
    if (!create || platform.exists(path)) return std::nullopt;
    platform.createFolder(OwnFolder(root));
    const std::string identity = NewIdentity();
    // Written aside and renamed: a run cut off never leaves half an identity.
    const std::u16string aside = StoreIdentityAsidePath(root);
    platform.writeFile(aside, std::string(kLead) + identity + "\n");
    platform.rename(aside, path);
    return identity;
  } catch (const std::exception&) {
    // Without an identity, claims fall back on the store's path.
    return std::nullopt;
  }
}

}  // namespace tessaleaf
