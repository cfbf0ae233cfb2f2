/*
 * Writes a small claim file beside a run's temporary log, removes it when the LogClaim object is
 * destroyed, and lets a later run find the claims left on its store. The constructor and
 * ParseClaim share one line format, so a change to the keys or their order must be made in both.
 * ClaimPathOf turns a log's path into its claim's path, and ClaimsOnStore reverses that step to
 * get back from a claim to its log.
 */
#include "recovery/log_claim.h"

#include <stdexcept>
#include <string_view>

#include "log/log_file.h"
#include "paths/text.h"
#include "platform/platform.h"

namespace tessaleaf {
namespace {

constexpr std::u16string_view kLogExtension = u".txt";
constexpr std::u16string_view kClaimExtension = u".store";
// The first line names the format, so that a file of another kind is never taken for a claim.
// The second form adds the store's identity.
constexpr std::string_view kClaimHeader = "tessaleaf temporary log claim 1\n";
constexpr std::string_view kClaimHeaderWithId = "tessaleaf temporary log claim 2\n";
constexpr std::string_view kStoreKey = "store ";
constexpr std::string_view kIdKey = "id ";
constexpr std::string_view kRunKey = "run ";

// The text after `key` on the line that starts at `offset`, and the offset after that line.
bool ReadLine(std::string_view text, std::size_t& offset, std::string_view key,
              std::string& value) {
  // A line counts only with its closing newline, so a claim cut off inside its last line is
  // refused rather than read with a shortened value. The offset moves only on success.
  const std::size_t end = text.find('\n', offset);
  if (end == std::string_view::npos) return false;
  const std::string_view line = text.substr(offset, end - offset);
  if (!line.starts_with(key)) return false;
  value = std::string(line.substr(key.size()));
  offset = end + 1;
  return true;
}

struct ClaimContent {
  std::u16string storePath;
  std::optional<std::string> storeId;
  std::string runName;
};

bool ParseClaim(std::string_view text, ClaimContent& content) {
  const bool withId = text.starts_with(kClaimHeaderWithId);
  if (!withId && !text.starts_with(kClaimHeader)) return false;
  // Both headers have the same length, so this offset also fits the second form. A new form with a
  // longer or shorter header would need its own offset.
  std::size_t offset = kClaimHeader.size();
  std::string store;
  if (!ReadLine(text, offset, kStoreKey, store)) return false;
  if (withId) {
    std::string id;
    if (!ReadLine(text, offset, kIdKey, id) || id.empty()) return false;
    content.storeId = std::move(id);
  }
  if (!ReadLine(text, offset, kRunKey, content.runName)) return false;
  try {
    content.storePath = FromUtf8(store);
  } catch (const std::range_error&) {
    return false;
  }
  // Text after the run line makes the whole claim invalid.
  return offset == text.size();
}

}  // namespace

std::u16string ClaimPathOf(const std::u16string& logPath) {
  if (logPath.find(u'\\') == std::u16string::npos) return {};
  if (!logPath.ends_with(kLogExtension)) return {};
  return logPath.substr(0, logPath.size() - kLogExtension.size()) + std::u16string(kClaimExtension);
}

LogClaim::LogClaim(const std::u16string& logPath, const std::u16string& storePath,
                   const std::optional<std::string>& storeId, const std::string& runName) {
  const std::u16string claimPath = ClaimPathOf(logPath);
  if (claimPath.empty()) return;
  try {
    std::string text = std::string(storeId ? kClaimHeaderWithId : kClaimHeader) +
                       std::string(kStoreKey) + ToUtf8(storePath) + "\n";
    if (storeId) text += std::string(kIdKey) + *storeId + "\n";
    text += std::string(kRunKey) + runName + "\n";
    CurrentPlatform().writeFile(claimPath, text);
    // Set only once the write has returned, so after a failed write the destructor has nothing to
    // remove.
    claimPath_ = claimPath;
  } catch (const std::exception&) {
    // The claim only serves a later run if this one is cut off; the backup matters more.
  }
}

LogClaim::~LogClaim() {
  if (claimPath_.empty() || kept_) return;
  try {
    CurrentPlatform().removeFile(claimPath_);
  } catch (...) {
    // Left behind, it is found by the next run, which sees this run's log already archived.
  }
}

std::vector<ClaimedLog> ClaimsOnStore(const std::u16string& storePath,
                                      const std::optional<std::string>& storeId) {
  std::vector<ClaimedLog> claims;
  std::u16string folder;
  try {
    folder = TemporaryLogFolder();
  } catch (const std::exception&) {
    return claims;
  }
  if (folder.empty()) return claims;
  std::vector<std::u16string> claimPaths;
  CurrentPlatform().listFolder(folder, [&](EntryInfo&& entry) {
    const bool isFolder = (entry.attributes & kAttributeDirectory) != 0;
    if (!isFolder && entry.name.ends_with(kClaimExtension)) {
      claimPaths.push_back(JoinPath(folder, entry.name));
    }
  });
  for (const std::u16string& claimPath : claimPaths) {
    // Fresh for each claim, since a parse that fails part-way may already have stored an identity.
    ClaimContent content;
    try {
      if (!ParseClaim(CurrentPlatform().readFile(claimPath), content)) continue;
    } catch (const std::exception&) {
      continue;
    }
    // Identities decide when both sides have one: a claim with identity A is passed over by a
    // store with identity B even at the same path. If either side has none, the paths must be
    // equal.
    const bool ours = content.storeId && storeId ? *content.storeId == *storeId
                                                 : content.storePath == storePath;
    if (!ours) continue;
    // Swaps the extension back, log_7.store to log_7.txt, without checking that the log is there.
    const std::u16string stem = claimPath.substr(0, claimPath.size() - kClaimExtension.size());
    claims.push_back(ClaimedLog{stem + std::u16string(kLogExtension), claimPath,
                                std::move(content.runName)});
  }
  return claims;
}

}  // namespace tessaleaf
