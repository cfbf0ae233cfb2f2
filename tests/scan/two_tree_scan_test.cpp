// The two scans of a run made at the same time give exactly what they give one after the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/stop_request.h"
#include "scan/name_clashes.h"
#include "scan/scanner.h"
#include "support/forwarding_platform.h"
#include "support/scan_tree.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::AddFile;
using testing::AddFolder;
using testing::TempFolder;
using Lines = std::vector<std::string>;

// Everything a snapshot holds, folder by folder in id order: ids, parents, children, every
// entry with its attributes, size and time, then the scan errors and the skipped entries in
// their order.
Lines Describe(const DirectorySnapshot& snapshot) {
  Lines lines;
  for (const FolderRecord& record : snapshot.folders) {
    std::string line = "folder " + std::to_string(record.id) + " in " +
                       std::to_string(record.parent) + " " +
                       ToUtf8(record.directory.name().text()) + " children";
    for (const std::int64_t child : record.children) line += " " + std::to_string(child);
    lines.push_back(line);
    for (const EntryList list : {record.directory.files(), record.directory.folders()}) {
      for (const ScannedEntry& entry : list) {
        lines.push_back("  " + ToUtf8(entry.name.text()) + " " + std::to_string(entry.attributes) +
                        " " + std::to_string(entry.size) + " " +
                        std::to_string(entry.lastWriteTime.ticks));
      }
    }
  }
  for (const ScanError& error : snapshot.scanErrors) {
    lines.push_back("error " + std::to_string(error.folder) + " " + ToUtf8(error.relativePath) +
                    " " + error.reason);
  }
  for (const SkippedEntry& entry : snapshot.skipped) {
    lines.push_back("skipped " + std::to_string(entry.folder) + " " + ToUtf8(entry.name) + " " +
                    std::to_string(static_cast<int>(entry.reason)));
  }
  return lines;
}

// Every folder of `snapshot` is found in its index under its own id.
void ExpectIndexed(const DirectorySnapshot& snapshot) {
  for (const FolderRecord& record : snapshot.folders) {
    if (record.id == kRootFolderId) continue;
    EXPECT_EQ(snapshot.index->find(record.directory.name().text(), record.parent), record.id);
  }
}

// The real platform, shaping what it lists as the cases need: a listing refused, entries that
// are special files or links to nothing, listings below one root slowed down (so that the other
// tree's scan runs ahead); every folder listed is kept, in full or briefly. Thread-safe: only
// the record of listings changes, under a lock.
class ShapedPlatform : public ForwardingPlatform {
 public:
  std::vector<std::u16string> refused;  // folders whose listing fails
  std::u16string slowRoot;              // listings at or below it take a little longer
  // A listing that raises, as a platform's failure that is not a listing's own would.
  std::u16string raising;
  std::u16string stopAt;  // a listing that requests a stop, as Ctrl-C during it would

  ListingResult listFolder(const std::u16string& folder,
                           const std::function<void(EntryInfo&&)>& onEntry) override {
    return list(folder, onEntry, false);
  }
  ListingResult listFolderBrief(const std::u16string& folder,
                                const std::function<void(EntryInfo&&)>& onEntry) override {
    return list(folder, onEntry, true);
  }

  // Folders listed in full and briefly since the last call.
  std::pair<std::set<std::u16string>, std::set<std::u16string>> takeListings() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {std::exchange(listed_, {}), std::exchange(listedBriefly_, {})};
  }

 private:
  ListingResult list(const std::u16string& folder, const std::function<void(EntryInfo&&)>& onEntry,
                     bool brief) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      (brief ? listedBriefly_ : listed_).insert(folder);
    }
    if (folder == raising) throw std::runtime_error("the listing raised");
    if (folder == stopAt) NoteStopRequest(130);
    if (!slowRoot.empty() && folder.starts_with(slowRoot)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (std::find(refused.begin(), refused.end(), folder) != refused.end()) {
      return {ListingStatus::Failed, "Access is denied."};
    }
    const auto shape = [&](EntryInfo&& entry) {
      if (entry.name.ends_with(u".fifo")) entry.note = EntryNote::Special;
      if (entry.name.ends_with(u".gone")) entry.note = EntryNote::LinkTargetMissing;
      onEntry(std::move(entry));
    };
    return brief ? real().listFolderBrief(folder, shape) : real().listFolder(folder, shape);
  }

  std::mutex mutex_;
  std::set<std::u16string> listed_;
  std::set<std::u16string> listedBriefly_;
};

struct ShapeCase {
  const char* what;
  std::vector<std::u16string> source;  // files, and folders ending with a backslash
  std::vector<std::u16string> mirror;
  std::vector<std::u16string> sourceRules;
  std::vector<std::u16string> refused;  // below the test's folder: src\... or dst\...
  NameCase mirrorNames = NameCase::Sensitive;
};

void MakeTree(const std::u16string& root, const std::vector<std::u16string>& entries) {
  AddFolder(root, u"");
  for (const std::u16string& entry : entries) {
    if (entry.ends_with(u'\\')) {
      AddFolder(root, entry.substr(0, entry.size() - 1));
    } else {
      AddFile(root, entry, "x" + std::to_string(entry.size()));
    }
  }
}

// `depth` folders each inside the one before, a file in each.
std::vector<std::u16string> DeepTree(int depth, std::u16string_view leaf) {
  std::vector<std::u16string> entries;
  std::u16string path;
  for (int level = 0; level < depth; ++level) {
    path += level == 0 ? u"d" : u"\\d";
    entries.push_back(path + u"\\f.txt");
  }
  entries.push_back(path + u"\\" + std::u16string(leaf));
  return entries;
}

// `folders` folders of three sub-folders with two files each.
std::vector<std::u16string> WideTree(int folders, int skipEvery) {
  std::vector<std::u16string> entries;
  for (int i = 0; i < folders; ++i) {
    if (skipEvery != 0 && i % skipEvery == 0) continue;
    const std::u16string top = u"w" + AsciiToUtf16(std::to_string(i));
    for (const char16_t* sub : {u"\\a", u"\\b", u"\\c"}) {
      entries.push_back(top + sub + u"\\one.txt");
      entries.push_back(top + sub + u"\\two.txt");
    }
  }
  return entries;
}

std::vector<std::u16string> Joined(std::vector<std::u16string> a,
                                   const std::vector<std::u16string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Whether the disk under the test keeps two names that differ only in case apart.
bool KeepsCaseApart(const TempFolder& temp) {
  AddFile(temp.path(), u"probe");
  return !NativePlatform().exists(temp.path(u"PROBE"));
}

std::vector<ShapeCase> Cases() {
  return {
      {"equal trees",
       {u"a\\f.txt", u"a\\b\\g.txt", u"top.txt", u"empty\\"},
       {u"a\\f.txt", u"a\\b\\g.txt", u"top.txt", u"empty\\"},
       {},
       {}},
      {"folders on one side only",
       {u"both\\f.txt", u"both\\new\\deep\\n.txt", u"srcOnly\\s.txt", u"x"},
       {u"both\\f.txt", u"both\\old\\deep\\o.txt", u"both\\old\\o2.txt", u"dstOnly\\d\\d.txt",
        u"x\\f.txt"},
       {},
       {}},
      {"a deep tree",
       DeepTree(40, u"end.txt"),
       Joined(DeepTree(40, u"other\\o.txt"), {u"d\\side\\s.txt"}),
       {},
       {}},
      {"a wide tree", WideTree(60, 0), Joined(WideTree(60, 7), {u"w3\\extra\\e.txt"}), {}, {}},
      {"scan errors on both sides",
       {u"a\\f.txt", u"a\\in\\g.txt", u"b\\h.txt", u"c\\i.txt"},
       {u"a\\f.txt", u"a\\in\\g.txt", u"a\\in\\more\\m.txt", u"b\\h.txt", u"c\\i.txt",
        u"c\\sub\\j.txt"},
       {},
       {u"src\\a", u"dst\\c"}},
      {"skipped entries",
       {u"a\\pipe.fifo", u"a\\link.gone", u"a\\.f.txt.tessaleaf-tmp", u"a\\kept.txt", u"top.fifo"},
       {u"a\\kept.txt", u"a\\link.gone", u"a\\.old.tessaleaf-tmp", u"b\\x.fifo"},
       {},
       {}},
      {"excluded folders",
       {u"keep\\f.txt", u"build\\out\\o.txt", u"keep\\tmp\\t.txt", u"old.log"},
       {u"keep\\f.txt", u"build\\out\\o.txt", u"keep\\tmp\\t.txt", u"old.log"},
       {u"\\build\\", u"tmp\\", u"old.log"},
       {}},
      {"name clashes on a mirror that ignores case",
       {u"inc\\Sub\\a.txt", u"inc\\sub\\b.txt", u"inc\\sub\\deeper\\c.txt", u"inc\\xt_CONNMARK.h",
        u"inc\\xt_connmark.h", u"other\\f.txt"},
       {u"inc\\sub\\b.txt", u"inc\\sub\\deeper\\c.txt", u"inc\\Sub\\a.txt", u"other\\f.txt"},
       {},
       {},
       NameCase::Insensitive},
  };
}

enum class Slow { Neither, Source, Mirror };

TEST(TwoTreeScanTest, GivesExactlyTheSnapshotsOfTheScansOneAfterTheOther) {
  for (const ShapeCase& c : Cases()) {
    for (const Slow slow : {Slow::Neither, Slow::Source, Slow::Mirror}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", slow " << static_cast<int>(slow));
      TempFolder temp;
      const bool clashes = c.mirrorNames == NameCase::Insensitive;
      if (clashes && !KeepsCaseApart(temp)) continue;  // the source cannot hold both names
      const std::u16string source = temp.path(u"src");
      const std::u16string mirror = temp.path(u"dst");
      MakeTree(source, c.source);
      MakeTree(mirror, c.mirror);
      ShapedPlatform platform;
      for (const std::u16string& folder : c.refused) platform.refused.push_back(temp.path(folder));
      if (slow != Slow::Neither) platform.slowRoot = slow == Slow::Source ? source : mirror;
      ScopedPlatform installed(platform);

      auto index = std::make_shared<DirectoryIndex>();
      DirectorySnapshot sourceAlone = ScanDirectory(source, index, BuildFilterSet(c.sourceRules));
      if (clashes) SetAsideNameClashes(sourceAlone);
      const DirectorySnapshot mirrorAlone =
          ScanDirectory(mirror, index, BuildFilterSet({}), nullptr, &sourceAlone);
      const auto listedAlone = platform.takeListings();

      auto bothIndex = std::make_shared<DirectoryIndex>();
      std::atomic<std::int64_t> seen[2] = {0, 0};
      TwoTreeScan scans({source, BuildFilterSet(c.sourceRules), &seen[0]},
                        {mirror, BuildFilterSet({}), &seen[1]}, bothIndex, c.mirrorNames, 4);
      DirectorySnapshot sourceBoth = scans.takeSource();
      const NameClashes found = clashes ? FindNameClashes(sourceBoth) : NameClashes{};
      const DirectorySnapshot mirrorBoth = scans.takeMirror();
      SetAside(sourceBoth, found);

      EXPECT_EQ(Describe(sourceBoth), Describe(sourceAlone));
      EXPECT_EQ(Describe(mirrorBoth), Describe(mirrorAlone));
      EXPECT_EQ(bothIndex->lastId(), index->lastId());
      EXPECT_EQ(bothIndex->size(), index->size());
      ExpectIndexed(sourceBoth);
      ExpectIndexed(mirrorBoth);
      // The same folders listed, each in full or briefly as one after the other.
      EXPECT_EQ(platform.takeListings(), listedAlone);
      std::int64_t entries[2] = {0, 0};
      for (int side = 0; side < 2; ++side) {
        for (const FolderRecord& record : (side == 0 ? sourceAlone : mirrorBoth).folders) {
          entries[side] += static_cast<std::int64_t>(record.directory.files().size() +
                                                     record.directory.folders().size());
        }
      }
      // What the source's scan met, before anything was set aside.
      if (!clashes) {
        EXPECT_EQ(seen[0].load(), entries[0]);
      }
      EXPECT_EQ(seen[1].load(), entries[1]);
    }
  }
}

// A source and a mirror alike of `folders` wide folders, and their scans, three listings in
// flight in each.
struct AlikeTrees {
  explicit AlikeTrees(int folders) {
    MakeTree(source, WideTree(folders, 0));
    MakeTree(mirror, WideTree(folders, 0));
  }
  // The path of `below` in the source or the mirror.
  std::u16string in(bool inSource, std::u16string_view below) const {
    return JoinPath(inSource ? source : mirror, std::u16string(below));
  }
  std::unique_ptr<TwoTreeScan> scan() const {
    return std::make_unique<TwoTreeScan>(TwoTreeScan::Tree{source, BuildFilterSet({}), nullptr},
                                         TwoTreeScan::Tree{mirror, BuildFilterSet({}), nullptr},
                                         std::make_shared<DirectoryIndex>(), NameCase::Sensitive,
                                         3);
  }

  TempFolder temp;
  const std::u16string source = temp.path(u"src");
  const std::u16string mirror = temp.path(u"dst");
};

// A scan's thread that raises hands the error to the run's thread, at the snapshot it was
// making; every thread is joined all the same.
TEST(TwoTreeScanTest, WhatAScanRaisesIsRaisedWhereItsSnapshotIsTaken) {
  for (const bool inSource : {true, false}) {
    SCOPED_TRACE(inSource ? "in the source" : "in the mirror");
    const AlikeTrees trees(20);
    ShapedPlatform platform;
    platform.raising = trees.in(inSource, u"w7\\b");
    ScopedPlatform installed(platform);
    const std::unique_ptr<TwoTreeScan> scans = trees.scan();
    if (inSource) {
      EXPECT_THROW(scans->takeSource(), std::runtime_error);
      continue;
    }
    const DirectorySnapshot taken = scans->takeSource();  // the mirror's scan reads it
    EXPECT_EQ(taken.folders.size(), 81u);
    EXPECT_THROW(scans->takeMirror(), std::runtime_error);
  }
}

// A request to stop during one scan stops both (the mirror's waits on the source's), each
// thread after its folder: the snapshots are not made, and StopRequest is raised where the
// run takes the scan that stopped.
TEST(TwoTreeScanTest, ARequestToStopStopsTheScans) {
  for (const bool inSource : {true, false}) {
    SCOPED_TRACE(inSource ? "in the source" : "in the mirror");
    const AlikeTrees trees(30);
    ShapedPlatform platform;
    platform.stopAt = trees.in(inSource, u"w7");
    ScopedPlatform installed(platform);
    {
      const std::unique_ptr<TwoTreeScan> scans = trees.scan();
      if (inSource) {
        EXPECT_THROW(scans->takeSource(), StopRequest);
      } else {
        // The source's scan may end before the request, or stop at it; its snapshot is kept
        // while the mirror's scan reads it.
        DirectorySnapshot taken;
        try {
          taken = scans->takeSource();
        } catch (const StopRequest&) {
        }
        EXPECT_THROW(scans->takeMirror(), StopRequest);
      }
    }
    const auto [listed, listedBriefly] = platform.takeListings();
    EXPECT_TRUE(listed.contains(platform.stopAt));
    ForgetStopRequest();
  }
}

// Each scan's end is told once, whichever ends first.
TEST(TwoTreeScanTest, TellsEachEndOnce) {
  TempFolder temp;
  const std::u16string source = temp.path(u"src");
  const std::u16string mirror = temp.path(u"dst");
  MakeTree(source, WideTree(10, 0));
  MakeTree(mirror, {u"f.txt"});
  ShapedPlatform platform;
  platform.slowRoot = source;
  ScopedPlatform installed(platform);
  TwoTreeScan scans({source, BuildFilterSet({}), nullptr}, {mirror, BuildFilterSet({}), nullptr},
                    std::make_shared<DirectoryIndex>(), NameCase::Sensitive, 2);
  int sourceEnds = 0;
  int mirrorEnds = 0;
  while (sourceEnds + mirrorEnds < 2) {
    const TwoTreeScan::Ended ended = scans.waitForEnd();
    ASSERT_TRUE(ended.source || ended.mirror);
    sourceEnds += ended.source ? 1 : 0;
    mirrorEnds += ended.mirror ? 1 : 0;
  }
  EXPECT_EQ(sourceEnds, 1);
  EXPECT_EQ(mirrorEnds, 1);
  const TwoTreeScan::Ended none = scans.waitForEnd();
  EXPECT_FALSE(none.source || none.mirror);
  const DirectorySnapshot taken = scans.takeSource();
  EXPECT_EQ(taken.folders.size(), 41u);
  EXPECT_EQ(scans.takeMirror().folders.size(), 1u);
}

}  // namespace
}  // namespace tessaleaf
