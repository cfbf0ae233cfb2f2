/*
 * Checks which entries of a target folder a restore would overwrite, which ones block it, and
 * which folder it cannot look into. A tree of StateNode stands for what is restored and
 * ListedTarget for the disk, so no real folder is needed. ScopedPlatform installs the listing,
 * FindTargetClashes compares the tree with it, and Described flattens the answer into one string.
 * The expected texts therefore fix the order of the clashes as well as their paths and wording.
 */
#include "restore/target_folder.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "paths/text.h"
#include "support/forwarding_platform.h"

namespace tessaleaf {
namespace {

// A target folder given as its listings: each folder's path to its entries. A link carries
// what it leads to (kAttributeDirectory for a folder) and kAttributeReparsePoint, as every
// platform lists it; a folder listed as failing answers with its reason.
class ListedTarget : public ForwardingPlatform {
 public:
  // Keys are full paths and are matched exactly, letter case included. The case that ignores case
  // therefore lists T\Docs, as the target spells it, and not T\docs.
  std::map<std::u16string, std::vector<EntryInfo>> folders;
  std::map<std::u16string, std::string> failing;

  std::optional<std::uint32_t> attributesOf(const std::u16string& path) override {
    if (folders.contains(path) || failing.contains(path)) return kAttributeDirectory;
    return std::nullopt;
  }
  ListingResult listFolder(const std::u16string& folder,
                           const std::function<void(EntryInfo&&)>& onEntry) override {
    // Tried before folders, so a path present in both maps fails, and it fails without reporting
    // an entry.
    if (const auto reason = failing.find(folder); reason != failing.end()) {
      return {ListingStatus::Failed, reason->second};
    }
    const auto found = folders.find(folder);
    // Missing is kept apart from Failed: a target that is not there yet has nothing to clash with,
    // while one that fails must be reported.
    if (found == folders.end()) return {ListingStatus::Missing, ""};
    // Copies each entry, because onEntry may move from what it gets and the listing must stay
    // whole if the folder is listed again.
    for (EntryInfo entry : found->second) onEntry(std::move(entry));
    return {};
  }
};

EntryInfo Listed(const std::u16string& name, std::uint32_t attributes = 0) {
  EntryInfo entry;
  entry.name = name;
  entry.attributes = attributes;
  return entry;
}

constexpr std::uint32_t kFolder = kAttributeDirectory;
constexpr std::uint32_t kLinkToFile = kAttributeReparsePoint;
// Carries the folder bit as well, so code that tests for a folder before it tests for a link would
// walk into it.
constexpr std::uint32_t kLinkToFolder = kAttributeReparsePoint | kAttributeDirectory;

std::unique_ptr<StateNode> File(std::string doubt = "") {
  auto node = std::make_unique<StateNode>();
  node->doubt = std::move(doubt);
  return node;
}

// The source folder a restore puts back: \a.txt, \docs\b.txt, \docs\sub\c.txt, and \doubtful
// (a file the run could not copy, which the restore leaves out).
std::unique_ptr<StateNode> Restored() {
  // Built from the innermost folder outwards, since each finished folder is moved into its parent
  // and its own pointer is empty afterwards.
  auto sub = std::make_unique<StateNode>();
  sub->isFolder = true;
  sub->children[u"c.txt"] = File();
  auto docs = std::make_unique<StateNode>();
  docs->isFolder = true;
  docs->children[u"b.txt"] = File();
  docs->children[u"sub"] = std::move(sub);
  auto root = std::make_unique<StateNode>();
  root->isFolder = true;
  root->children[u"a.txt"] = File();
  root->children[u"docs"] = std::move(docs);
  root->children[u"doubtful"] = File("run T could not copy it");
  return root;
}

// Gives an empty text when there is no clash of the three kinds. Overwritten and blocking paths
// are relative to the target (docs\b.txt), while the unreadable one is a full path (T\docs).
std::string Described(const TargetClashes& clashes) {
  std::string text;
  for (const std::u16string& path : clashes.overwritten) text += "overwrite " + ToUtf8(path) + "; ";
  for (const auto& entry : clashes.inTheWay) text += ToUtf8(entry.path) + " : " + entry.what + "; ";
  if (!clashes.unreadable.empty()) {
    text += "unreadable " + ToUtf8(clashes.unreadable) + " : " + clashes.unreadableReason;
  }
  return text;
}

const std::u16string kTarget = u"T";
const std::u16string kDocs = u"T\\docs";
const std::u16string kSub = u"T\\docs\\sub";

TEST(TargetFolderTest, FilesInThePlaceOfFilesAreOverwrittenAndOtherKindsAreInTheWay) {
  const std::unique_ptr<StateNode> root = Restored();
  using Folders = std::map<std::u16string, std::vector<EntryInfo>>;
  // The fourth case lists docs before a.txt and still expects a.txt first, so the report does not
  // follow the order of the listing. Where case is ignored, the paths expected are in the target's
  // spelling, A.TXT and not a.txt.
  const struct {
    std::string name;
    Folders folders;
    NameCase names;
    std::string clashes;
  } cases[] = {
      {"a missing target", {}, NameCase::Sensitive, ""},
      {"an empty target", {{kTarget, {}}}, NameCase::Sensitive, ""},
      {"entries of the user's beside the restore's",
       {{kTarget, {Listed(u"mine.txt"), Listed(u"docs", kFolder)}},
        {kDocs, {Listed(u"notes.txt")}}},
       NameCase::Sensitive,
       ""},
      {"files where files go, also in a folder that is there",
       {{kTarget, {Listed(u"docs", kFolder), Listed(u"a.txt")}},
        {kDocs, {Listed(u"sub", kFolder), Listed(u"b.txt")}},
        {kSub, {Listed(u"c.txt")}}},
       NameCase::Sensitive,
       "overwrite a.txt; overwrite docs\\b.txt; overwrite docs\\sub\\c.txt; "},
      {"a link to a file where a file goes is replaced, not followed",
       {{kTarget, {Listed(u"a.txt", kLinkToFile)}}},
       NameCase::Sensitive,
       "overwrite a.txt; "},
      {"other kinds in the way",
       {{kTarget, {Listed(u"a.txt", kFolder), Listed(u"docs")}}},
       NameCase::Sensitive,
       "a.txt : a folder, where the restore puts a file; docs : a file, where the restore puts a "
       "folder; "},
      {"links to folders are never written through",
       {{kTarget, {Listed(u"a.txt", kLinkToFolder), Listed(u"docs", kLinkToFolder)}}},
       NameCase::Sensitive,
       "a.txt : a link, where the restore puts a file; docs : a link, where the restore puts a "
       "folder; "},
      {"what the restore leaves out is no clash",
       {{kTarget, {Listed(u"doubtful")}}},
       NameCase::Sensitive,
       ""},
      {"names in another case, where the target ignores case",
       {{kTarget, {Listed(u"A.TXT"), Listed(u"Docs", kFolder)}}, {u"T\\Docs", {Listed(u"B.txt")}}},
       NameCase::Insensitive,
       "overwrite A.TXT; overwrite Docs\\B.txt; "},
      {"names in another case, where the target keeps case",
       {{kTarget, {Listed(u"A.TXT"), Listed(u"Docs", kFolder)}}},
       NameCase::Sensitive,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListedTarget platform;
    platform.folders = c.folders;
    ScopedPlatform installed(platform);
    // The empty name puts the root node on T itself, so its children are looked for directly in T.
    EXPECT_EQ(Described(FindTargetClashes(*root, u"", kTarget, c.names)), c.clashes);
  }
}

// Restores single entries out of docs into T. An entry goes directly below T under the name passed
// in, without the folders that held it in the source.
TEST(TargetFolderTest, OneEntryRestoredMeetsOnlyWhatHasItsName) {
  const std::unique_ptr<StateNode> root = Restored();
  ListedTarget platform;
  platform.folders = {{kTarget, {Listed(u"a.txt"), Listed(u"b.txt"), Listed(u"sub", kFolder)}},
                      {u"T\\sub", {Listed(u"c.txt")}}};
  ScopedPlatform installed(platform);
  const StateNode& docs = *root->children.at(u"docs");
  EXPECT_EQ(Described(FindTargetClashes(*docs.children.at(u"b.txt"), u"b.txt", kTarget,
                                        NameCase::Sensitive)),
            "overwrite b.txt; ");
  // The folder is found as T\sub, and its own name leads the reported path.
  EXPECT_EQ(
      Described(FindTargetClashes(*docs.children.at(u"sub"), u"sub", kTarget, NameCase::Sensitive)),
      "overwrite sub\\c.txt; ");
  // T has no docs, so nothing clashes: the b.txt and sub in T are not confused with those that
  // would go into T\docs.
  EXPECT_EQ(Described(FindTargetClashes(docs, u"docs", kTarget, NameCase::Sensitive)), "");
}

TEST(TargetFolderTest, AFolderThatCannotBeListedIsNamed) {
  const std::unique_ptr<StateNode> root = Restored();
  ListedTarget platform;
  platform.folders = {{kTarget, {Listed(u"docs", kFolder)}}};
  // T lists docs as a folder, so the search goes on into it and meets the failure there. The
  // reason must arrive unchanged in the report.
  platform.failing = {{kDocs, "Permission denied"}};
  ScopedPlatform installed(platform);
  EXPECT_EQ(Described(FindTargetClashes(*root, u"", kTarget, NameCase::Sensitive)),
            "unreadable T\\docs : Permission denied");
}

}  // namespace
}  // namespace tessaleaf
