// Linux behaviour of the platform: native byte names, links, FIFOs, permissions, the private
// temporary folder and paths longer than the kernel takes in one call.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "paths/text.h"
#include "platform/console_text.h"
#include "platform/platform.h"
#include "platform/tree_copy.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::ReadTestFile;
using testing::TempFolder;
using testing::WriteTestFile;

constexpr FileTime kSomeTime{132050660961234567};

// The native form of a test path, which is plain ASCII below the `\\?\` prefix.
std::string NativeOf(const std::u16string& path) {
  std::string native = ToUtf8(path.substr(4));
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return native;
}

std::set<std::string> NativeNamesIn(const std::string& folder) {
  std::set<std::string> names;
  DIR* stream = ::opendir(folder.c_str());
  if (stream == nullptr) {
    ADD_FAILURE() << "cannot open " << folder;
    return names;
  }
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  ::closedir(stream);
  return names;
}

// The entries of `folder` by name, listed in full or briefly (listFolderBrief).
std::map<std::u16string, EntryInfo> ListByName(const std::u16string& folder,
                                               bool brief = false) {
  std::map<std::u16string, EntryInfo> entries;
  const auto keep = [&](EntryInfo&& entry) { entries[entry.name] = std::move(entry); };
  const ListingResult result = brief ? NativePlatform().listFolderBrief(folder, keep)
                                     : NativePlatform().listFolder(folder, keep);
  EXPECT_EQ(result.status, ListingStatus::Complete) << result.reason;
  return entries;
}

void MakeLink(const std::string& target, const std::string& link) {
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Sets TZ for the lifetime of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  bool available() const {
    return ::access(("/usr/share/zoneinfo/" + std::string(std::getenv("TZ"))).c_str(), R_OK) == 0;
  }

 private:
  std::optional<std::string> saved_;
};

class PosixPlatformTest : public ::testing::Test {
 protected:
  Platform& platform = NativePlatform();
  TempFolder temp;
  std::string native = NativeOf(temp.path());
};

// Native names and the names the program sees for them.
struct NameCase {
  std::string native;
  std::u16string program;
};

const std::vector<NameCase> kNameCases = {
    {"plain.txt", u"plain.txt"},
    {"a\\b", u"a\uF05Cb"},                          // a backslash inside a name
    {"caf\xE9", u"caf\xDCE9"},                      // Latin-1, not UTF-8
    {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},        // U+00E9 in UTF-8
    {"smile\xF0\x9F\x98\x80", u"smile\U0001F600"},  // outside the basic plane
    {"\xEF\x81\x9C", u"\xDCEF\xDC81\xDC9C"},        // U+F05C itself: kept apart from `\`
    {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},        // an encoded surrogate
    {"\xC0\xAF", u"\xDCC0\xDCAF"},                  // an overlong `/`
    {"cut\xE2\x82", u"cut\xDCE2\xDC82"},            // a sequence cut short
};

TEST_F(PosixPlatformTest, NativeNamesComeBackByteForByte) {
  const std::string source = native + "/source";
  ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
  for (const NameCase& name : kNameCases) {
    WriteTestFile(temp.path(u"source\\") + name.program, name.native);
  }
  std::set<std::string> expected;
  for (const NameCase& name : kNameCases) expected.insert(name.native);
  ASSERT_EQ(NativeNamesIn(source), expected) << "names were not written as native bytes";

  const auto listed = ListByName(temp.path(u"source"));
  EXPECT_EQ(listed.size(), kNameCases.size());
  for (const NameCase& name : kNameCases) {
    SCOPED_TRACE(name.native);
    EXPECT_EQ(listed.count(name.program), 1u);
  }

  CopyTree(temp.path(u"source"), temp.path(u"copy"));
  EXPECT_EQ(NativeNamesIn(native + "/copy"), expected);
  for (const NameCase& name : kNameCases) {
    SCOPED_TRACE(name.native);
    EXPECT_EQ(ReadTestFile(temp.path(u"copy\\") + name.program), name.native);
  }
}

TEST(ArgumentsFromNativeTest, MapsLikeNames) {
  std::vector<std::string> texts;
  for (const NameCase& name : kNameCases) texts.push_back(name.native);
  texts.push_back("/tmp/dir/file");  // a slash stays a slash
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());

  const auto arguments = ArgumentsFromNative(static_cast<int>(argv.size()), argv.data());

  ASSERT_EQ(arguments.size(), texts.size());
  for (std::size_t i = 0; i < kNameCases.size(); ++i) {
    EXPECT_EQ(arguments[i], kNameCases[i].program) << kNameCases[i].native;
  }
  EXPECT_EQ(arguments.back(), u"/tmp/dir/file");
}

// Console and log text on Linux is UTF-8: a UTF-8 terminal shows every name, and nothing is
// lost to Windows-1252 ("?" for CJK, "Omega" for Ωmega).
TEST(PosixConsoleTextTest, IsUtf8) {
  EXPECT_EQ(ToConsoleText(u"caf\u00E9 \u65E5 \u03A9mega \xD83D\xDE00"),
            "caf\xC3\xA9 \xE6\x97\xA5 \xCE\xA9mega \xF0\x9F\x98\x80");
}

// A path in a message is the one the user knows: no "\\?\" in front, "/" between names,
// and a "\" that a native name holds shown as itself.
TEST(PosixConsoleTextTest, PathsAreShownInTheirNativeForm) {
  struct Case {
    std::u16string path;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {u"\\\\?\\/tmp/t9/dst\\latest_x\\sub\\b", "/tmp/t9/dst/latest_x/sub/b"},
      {u"\\\\?\\src", "src"},
      {u"\\\\?\\UNC\\srv\\share", "//srv/share"},
      {u"rules.txt", "rules.txt"},
      {u"/tmp/a\uF05Cb\\caf\u00E9", "/tmp/a\\b/caf\xC3\xA9"},
      // A byte that is not UTF-8 cannot be shown in UTF-8 text; a line feed would split the line.
      {u"/tmp/x\xDCE9y\\a\nb", "/tmp/x?y/a?b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(ToConsolePath(c.path), c.shown);
  }
}

// The kernel resolves relative paths and ".." itself (through links, which text cannot).
TEST(PosixFullPathTest, LeavesTypedPathsAsTheyAre) {
  for (const std::u16string& typed : {std::u16string(u"src"), std::u16string(u"./a/../b"),
                                      std::u16string(u"/tmp/x/")}) {
    EXPECT_EQ(NativePlatform().fullPath(typed), typed);
  }
}

TEST(PosixCommandLineTest, EveryNameIsTextAndTheProgramIsTessaleaf) {
  EXPECT_TRUE(IsNativeText(u"caf\xDCE9"));
  EXPECT_TRUE(IsNativeText(u"\xD800"));
  EXPECT_EQ(ProgramFileName(), "tessaleaf");
}

TEST_F(PosixPlatformTest, AbsolutePathsInTheProgramsFormReachTheirFiles) {
  // A user's root /tmp/x becomes \\?\/tmp/x; elements joined to it use backslashes.
  const std::u16string root = NormalizePath(FromUtf8(native));
  WriteTestFile(JoinPath(JoinPath(root, u"sub"), u"file.txt"), "x");
  EXPECT_EQ(NativeNamesIn(native + "/sub"), std::set<std::string>{"file.txt"});
}

TEST_F(PosixPlatformTest, LinksAreFollowedAndMarked) {
  ASSERT_EQ(::mkdir((native + "/folder").c_str(), 0755), 0);
  WriteTestFile(temp.path(u"file.txt"), "12345");
  MakeLink("folder", native + "/to-folder");
  MakeLink("file.txt", native + "/to-file");
  MakeLink("nowhere", native + "/dangling");
  MakeLink("loop", native + "/loop");
  MakeLink("/dev/null", native + "/to-device");
  MakeLink("/proc/self", native + "/to-proc");
  MakeLink("/proc/self/pagemap", native + "/to-pagemap");

  const FileTime fileTime = ListByName(temp.path()).at(u"file.txt").lastWriteTime;
  // A brief listing tells links as fully as a whole one: only a link shows where it leads.
  for (const bool brief : {false, true}) {
    SCOPED_TRACE(brief ? "brief listing" : "full listing");
    const auto entries = ListByName(temp.path(), brief);

    EXPECT_EQ(entries.at(u"folder").attributes, kAttributeDirectory);
    EXPECT_EQ(entries.at(u"to-folder").attributes, kAttributeDirectory | kAttributeReparsePoint);
    EXPECT_EQ(entries.at(u"to-file").attributes, kAttributeReparsePoint);
    EXPECT_EQ(entries.at(u"to-file").size, 5u);
    EXPECT_EQ(entries.at(u"to-file").lastWriteTime, fileTime);
    // A link that leads nowhere is listed with its own data: the length of its text.
    EXPECT_EQ(entries.at(u"dangling").attributes, kAttributeReparsePoint);
    EXPECT_EQ(entries.at(u"dangling").size, 7u);
    EXPECT_EQ(entries.at(u"loop").attributes, kAttributeReparsePoint);
    EXPECT_EQ(entries.at(u"to-device").attributes, kAttributeSystem | kAttributeReparsePoint);
    // What a backup cannot copy as a file or folder is told apart, so that it can be named.
    const std::map<std::u16string, EntryNote> notes = {
        {u"folder", EntryNote::None},           {u"to-folder", EntryNote::None},
        {u"to-file", EntryNote::None},          {u"dangling", EntryNote::LinkTargetMissing},
        {u"loop", EntryNote::LinkTargetMissing}, {u"to-device", EntryNote::Special},
        {u"to-proc", EntryNote::LinkIntoSystem}, {u"to-pagemap", EntryNote::LinkIntoSystem}};
    for (const auto& [name, note] : notes) {
      EXPECT_EQ(entries.at(name).note, note) << ToUtf8(name);
    }
  }

  EXPECT_EQ(platform.attributesOf(temp.path(u"to-folder")),
            kAttributeDirectory | kAttributeReparsePoint);
  EXPECT_FALSE(platform.attributesOf(temp.path(u"dangling")).has_value());
  EXPECT_EQ(platform.folderIdentity(temp.path(u"to-folder")),
            platform.folderIdentity(temp.path(u"folder")));
  EXPECT_EQ(platform.resolvedPath(temp.path(u"to-folder")),
            platform.resolvedPath(temp.path(u"folder")));
  EXPECT_FALSE(platform.exists(temp.path(u"dangling")));
}

// Whether the file system under `folder` names each entry's kind in the folder itself.
bool FolderEntriesTellTheirKind(const std::string& folder) {
  DIR* stream = ::opendir(folder.c_str());
  if (stream == nullptr) return false;
  bool told = true;
  while (const dirent* entry = ::readdir(stream)) told = told && entry->d_type != DT_UNKNOWN;
  ::closedir(stream);
  return told;
}

TEST_F(PosixPlatformTest, BriefListingTellsPlainFilesAndFoldersByKindAlone) {
  ASSERT_EQ(::mkdir((native + "/folder").c_str(), 0755), 0);
  WriteTestFile(temp.path(u"file.txt"), "12345");
  WriteTestFile(temp.path(u"read-only.txt"), "123");
  ASSERT_EQ(::chmod((native + "/read-only.txt").c_str(), 0444), 0);
  ASSERT_EQ(::mkfifo((native + "/fifo").c_str(), 0644), 0);
  if (!FolderEntriesTellTheirKind(native)) {
    GTEST_SKIP() << "the file system under " << native << " does not tell kinds in listings";
  }

  const auto full = ListByName(temp.path());
  EXPECT_EQ(full.at(u"file.txt").size, 5u);
  EXPECT_EQ(full.at(u"read-only.txt").attributes, kAttributeReadOnly);

  // The status of each file is what makes a listing slow: a brief one never asks for it.
  const auto brief = ListByName(temp.path(), true);
  ASSERT_EQ(brief.size(), 4u);
  EXPECT_EQ(brief.at(u"folder").attributes, kAttributeDirectory);
  for (const char16_t* name : {u"file.txt", u"read-only.txt"}) {
    EXPECT_EQ(brief.at(name).attributes, 0u) << ToUtf8(name);
    EXPECT_EQ(brief.at(name).size, 0u) << ToUtf8(name);
    EXPECT_EQ(brief.at(name).lastWriteTime, FileTime{}) << ToUtf8(name);
    EXPECT_EQ(brief.at(name).note, EntryNote::None) << ToUtf8(name);
  }
  EXPECT_EQ(brief.at(u"fifo").attributes, kAttributeSystem);
  EXPECT_EQ(brief.at(u"fifo").note, EntryNote::Special);
}

TEST_F(PosixPlatformTest, ResolvedPathIsInTheProgramsForm) {
  ASSERT_EQ(::mkdir((native + "/a\\b").c_str(), 0755), 0);
  char* real = ::realpath((native + "/a\\b").c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  std::string expected = real;
  std::free(real);
  expected.replace(expected.find('\\'), 1, "\xEF\x81\x9C");

  EXPECT_EQ(platform.resolvedPath(temp.path(u"a\uF05Cb")), u"\\\\?\\" + FromUtf8(expected));
}

TEST_F(PosixPlatformTest, SpecialFilesAreMarkedSystemAndNeverCopied) {
  ASSERT_EQ(::mkfifo((native + "/fifo").c_str(), 0644), 0);
  EXPECT_EQ(ListByName(temp.path()).at(u"fifo").attributes, kAttributeSystem);
  EXPECT_EQ(ListByName(temp.path()).at(u"fifo").note, EntryNote::Special);
  EXPECT_EQ(platform.attributesOf(temp.path(u"fifo")), kAttributeSystem);

  // Opening a FIFO for reading would wait for a writer: the copy must refuse it instead.
  try {
    CopyTree(temp.path(u"fifo"), temp.path(u"copy"));
    FAIL() << "copied a FIFO";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.operation(), "copy");
    EXPECT_EQ(error.reason(), "not a regular file");
  }
  EXPECT_THROW(platform.copySingleFile(temp.path(u"fifo"), temp.path(u"copy")), FileSystemError);
  EXPECT_FALSE(platform.exists(temp.path(u"copy")));

  ASSERT_EQ(::mkdir((native + "/tree").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((native + "/tree/fifo").c_str(), 0644), 0);
  EXPECT_THROW(CopyTree(temp.path(u"tree"), temp.path(u"tree-copy")),
               FileSystemError);
  EXPECT_THROW(CopyTree(FromUtf8("\\\\?\\/dev/null"), temp.path(u"null")),
               FileSystemError);
}

TEST_F(PosixPlatformTest, CopyOfALinkLoopEnds) {
  WriteTestFile(temp.path(u"source\\sub\\file.txt"), "f");
  MakeLink("..", native + "/source/sub/up");              // back to source
  MakeLink(native + "/source", native + "/source/self");  // source again, by absolute path

  CopyTree(temp.path(u"source"), temp.path(u"copy"));

  EXPECT_EQ(ReadTestFile(temp.path(u"copy\\sub\\file.txt")), "f");
  EXPECT_FALSE(platform.exists(temp.path(u"copy\\sub\\up")));
  EXPECT_FALSE(platform.exists(temp.path(u"copy\\self")));
}

TEST_F(PosixPlatformTest, CopyIntoItsOwnSourceEnds) {
  WriteTestFile(temp.path(u"source\\file.txt"), "f");

  CopyTree(temp.path(u"source"), temp.path(u"source\\inner"));

  EXPECT_EQ(ReadTestFile(temp.path(u"source\\inner\\file.txt")), "f");
  EXPECT_FALSE(platform.exists(temp.path(u"source\\inner\\inner")));
}

TEST_F(PosixPlatformTest, CopyFollowsLinksToFilesAndFolders) {
  WriteTestFile(temp.path(u"outside\\data.txt"), "data");
  ASSERT_EQ(::mkdir((native + "/source").c_str(), 0755), 0);
  MakeLink(native + "/outside", native + "/source/folder-link");
  MakeLink(native + "/outside/data.txt", native + "/source/file-link");

  CopyTree(temp.path(u"source"), temp.path(u"copy"));

  EXPECT_EQ(ReadTestFile(temp.path(u"copy\\folder-link\\data.txt")), "data");
  EXPECT_EQ(ReadTestFile(temp.path(u"copy\\file-link")), "data");
  const auto entries = ListByName(temp.path(u"copy"));
  EXPECT_EQ(entries.at(u"folder-link").attributes, kAttributeDirectory);  // a real folder now
  EXPECT_EQ(entries.at(u"file-link").attributes & kAttributeReparsePoint, 0u);
}

TEST_F(PosixPlatformTest, CopyKeepsPermissionBitsAndNanoseconds) {
  WriteTestFile(temp.path(u"source\\script"), "#!/bin/sh\n");
  ASSERT_EQ(::chmod((native + "/source/script").c_str(), 0750), 0);
  ASSERT_EQ(::chmod((native + "/source").c_str(), 0751), 0);
  const struct timespec times[2] = {{1000, 0}, {1560602096, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (native + "/source/script").c_str(), times, 0), 0);

  CopyTree(temp.path(u"source"), temp.path(u"copy"));

  EXPECT_EQ(ModeOf(native + "/copy/script"), 0750u);
  EXPECT_EQ(ModeOf(native + "/copy"), 0751u);
  struct stat status {};
  ASSERT_EQ(::stat((native + "/copy/script").c_str(), &status), 0);
  EXPECT_EQ(status.st_mtim.tv_sec, 1560602096);
  EXPECT_EQ(status.st_mtim.tv_nsec, 123456789);
}

// New copies get their permission bits as they are created where the creation mask allows,
// and afterwards where it would take some away or where they are special bits.
TEST_F(PosixPlatformTest, NewCopiesGetEveryPermissionBitOfTheirSource) {
  const mode_t modes[] = {0644, 0600, 0444, 0640, 0666, 0777, 0707, 04755, 02755, 01644};
  for (const mode_t mode : modes) {
    const std::u16string name = AsciiToUtf16("file-" + std::to_string(mode));
    WriteTestFile(temp.path(u"source\\" + name), "content");
    ASSERT_EQ(::chmod(NativeOf(temp.path(u"source\\" + name)).c_str(), mode), 0);
  }

  CopyTree(temp.path(u"source"), temp.path(u"copy"));

  for (const mode_t mode : modes) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(ModeOf(native + "/copy/file-" + std::to_string(mode)), mode);
  }
}

TEST_F(PosixPlatformTest, ReadOnlySourceFoldersAndFilesStayUpdatable) {
  // A copy that took a source folder's lack of write access literally could not be filled,
  // nor brought up to date by a later run.
  WriteTestFile(temp.path(u"source\\frozen\\file.txt"), "v1");
  ASSERT_EQ(::chmod((native + "/source/frozen/file.txt").c_str(), 0444), 0);
  ASSERT_EQ(::chmod((native + "/source/frozen").c_str(), 0555), 0);

  CopyTree(temp.path(u"source"), temp.path(u"copy"));
  EXPECT_EQ(ModeOf(native + "/copy/frozen"), 0755u);
  EXPECT_EQ(ModeOf(native + "/copy/frozen/file.txt"), 0444u);

  ASSERT_EQ(::chmod((native + "/source/frozen").c_str(), 0755), 0);
  ASSERT_EQ(::unlink((native + "/source/frozen/file.txt").c_str()), 0);
  WriteTestFile(temp.path(u"source\\frozen\\file.txt"), "v2");
  CopyTree(temp.path(u"source\\frozen\\file.txt"),
                         temp.path(u"copy\\frozen\\file.txt"));
  EXPECT_EQ(ReadTestFile(temp.path(u"copy\\frozen\\file.txt")), "v2");
  platform.removeAll(temp.path(u"copy"));
  EXPECT_FALSE(platform.exists(temp.path(u"copy")));
}

TEST_F(PosixPlatformTest, CopyOntoItselfFailsAndKeepsTheFile) {
  WriteTestFile(temp.path(u"file.txt"), "content");
  EXPECT_THROW(CopyTree(temp.path(u"file.txt"), temp.path(u"file.txt")),
               FileSystemError);
  EXPECT_EQ(ReadTestFile(temp.path(u"file.txt")), "content");
}

// The disk filling up half-way through a replacement: the target's good copy must survive.
TEST_F(PosixPlatformTest, FailedCopyLeavesTheExistingTargetWhole) {
  WriteTestFile(temp.path(u"big.bin"), std::string(1 << 20, 'n'));
  WriteTestFile(temp.path(u"target.bin"), "the good old copy");

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limited = saved;
  limited.rlim_cur = 4096;  // writing past this fails with EFBIG, as a full disk would fail
  const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  std::string reason;
  try {
    CopyTree(temp.path(u"big.bin"), temp.path(u"target.bin"));
  } catch (const FileSystemError& error) {
    reason = error.reason();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previousHandler);

  EXPECT_FALSE(reason.empty()) << "the copy did not fail";
  EXPECT_EQ(ReadTestFile(temp.path(u"target.bin")), "the good old copy");
  EXPECT_EQ(NativeNamesIn(native), (std::set<std::string>{"big.bin", "target.bin"}));
}

// The disk filling up half-way through a copy to a target that did not exist: the copy is
// written in place, and nothing of it is left behind, alone or inside a copied folder.
TEST_F(PosixPlatformTest, FailedCopyToANewTargetLeavesNothing) {
  WriteTestFile(temp.path(u"source\\small.txt"), "small");
  WriteTestFile(temp.path(u"source\\big.bin"), std::string(1 << 20, 'n'));
  struct Case {
    std::u16string source;
    std::u16string target;
    std::set<std::string> left;  // names in the target folder `copy` afterwards
  };
  const Case cases[] = {
      {u"source\\big.bin", u"copy\\big.bin", {}},
      {u"source", u"copy\\tree", {"tree"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.source));
    platform.removeAll(temp.path(u"copy"));
    platform.createFolder(temp.path(u"copy"));

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = 4096;  // writing past this fails with EFBIG, as a full disk would fail
    const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    bool failed = false;
    try {
      CopyTree(temp.path(c.source), temp.path(c.target));
    } catch (const FileSystemError&) {
      failed = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previousHandler);

    EXPECT_TRUE(failed) << "the copy did not fail";
    EXPECT_EQ(NativeNamesIn(native + "/copy"), c.left);
    if (!c.left.empty()) {
      // Files copied before the failure stay; the one that failed is gone.
      const std::set<std::string> inside = NativeNamesIn(native + "/copy/tree");
      EXPECT_EQ(inside.count("big.bin"), 0u);
    }
  }
}

// A file named like the temporary copy may be the user's own (backed up beside the target, or
// saved to history just before it) or one left by a killed run: the copy never takes it over.
TEST_F(PosixPlatformTest, CopyLeavesFilesNamedLikeItsTemporaryCopyAlone) {
  WriteTestFile(temp.path(u"source.txt"), "new");
  WriteTestFile(temp.path(u".target.txt.tessaleaf-tmp"), "the user's file");
  WriteTestFile(temp.path(u".target.txt.1.tessaleaf-tmp"), "left by a killed run");
  CopyTree(temp.path(u"source.txt"), temp.path(u"target.txt"));
  EXPECT_EQ(ReadTestFile(temp.path(u"target.txt")), "new");
  EXPECT_EQ(ReadTestFile(temp.path(u".target.txt.tessaleaf-tmp")), "the user's file");
  EXPECT_EQ(ReadTestFile(temp.path(u".target.txt.1.tessaleaf-tmp")), "left by a killed run");
  EXPECT_EQ(NativeNamesIn(native),
            (std::set<std::string>{"source.txt", "target.txt", ".target.txt.tessaleaf-tmp",
                                   ".target.txt.1.tessaleaf-tmp"}));
}

TEST_F(PosixPlatformTest, CopyOfAFileWithTheLongestNameLeavesNothingBeside) {
  const std::u16string longest(NAME_MAX, u'n');
  WriteTestFile(temp.path(u"source.txt"), "new");
  WriteTestFile(temp.path(longest), "old");
  // Both cut to the same temporary name: the second one takes the next.
  WriteTestFile(temp.path(u"." + longest.substr(0, NAME_MAX - 15) + u".tessaleaf-tmp"), "taken");
  CopyTree(temp.path(u"source.txt"), temp.path(longest));
  EXPECT_EQ(ReadTestFile(temp.path(longest)), "new");
  EXPECT_EQ(NativeNamesIn(native).size(), 3u);
}

TEST_F(PosixPlatformTest, RemoveAllNeverFollowsLinks) {
  WriteTestFile(temp.path(u"outside\\keep.txt"), "keep");
  WriteTestFile(temp.path(u"tree\\own.txt"), "own");
  MakeLink(native + "/outside", native + "/tree/link-to-folder");
  MakeLink(native + "/outside/keep.txt", native + "/tree/link-to-file");
  MakeLink(native + "/outside", native + "/top-link");

  platform.removeAll(temp.path(u"tree"));
  platform.removeAll(temp.path(u"top-link"));

  EXPECT_FALSE(platform.exists(temp.path(u"tree")));
  EXPECT_EQ(NativeNamesIn(native), (std::set<std::string>{"outside"}));
  EXPECT_EQ(ReadTestFile(temp.path(u"outside\\keep.txt")), "keep");
}

TEST_F(PosixPlatformTest, PathsLongerThanTheKernelLimitWork) {
  const std::u16string element(200, u'd');
  std::u16string deep = temp.path();
  while (NativeOf(deep).size() < PATH_MAX + 500) deep = JoinPath(deep, element);

  platform.createFolders(deep);
  EXPECT_TRUE(platform.exists(deep));
  EXPECT_NE(platform.attributesOf(deep).value() & kAttributeDirectory, 0u);
  WriteTestFile(JoinPath(deep, u"file.txt"), "deep");
  platform.setLastWriteTime(JoinPath(deep, u"file.txt"), kSomeTime);
  EXPECT_EQ(ListByName(deep).at(u"file.txt").lastWriteTime, kSomeTime);

  CopyTree(JoinPath(deep, u"file.txt"), JoinPath(deep, u"copy.txt"));
  platform.rename(JoinPath(deep, u"copy.txt"), JoinPath(deep, u"moved.txt"));
  EXPECT_EQ(ReadTestFile(JoinPath(deep, u"moved.txt")), "deep");

  const std::u16string top = temp.path(element);
  const std::u16string copy = temp.path(u"copy");
  CopyTree(top, copy);
  const std::u16string copiedDeep = copy + deep.substr(top.size());
  EXPECT_EQ(ReadTestFile(JoinPath(copiedDeep, u"moved.txt")), "deep");
  EXPECT_EQ(ListByName(copiedDeep).at(u"file.txt").lastWriteTime, kSomeTime);

  platform.removeAll(top);
  platform.removeAll(copy);
  EXPECT_TRUE(ListByName(temp.path()).empty());
}

// Points TMPDIR at a folder for the lifetime of the object.
class ScopedTemporaryDirectory {
 public:
  explicit ScopedTemporaryDirectory(const std::string& folder) {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~ScopedTemporaryDirectory() {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(PosixPlatformTest, TemporaryLogFolderIsPrivateToTheUser) {
  const ScopedTemporaryDirectory tmpdir(native + "/");
  const std::string expected = native + "/Logs-" + std::to_string(::getuid());

  EXPECT_EQ(platform.temporaryLogFolder(u"Logs"), FromUtf8(expected));
  EXPECT_EQ(ModeOf(expected), 0700u);
  EXPECT_EQ(platform.temporaryLogFolder(u"Logs"), FromUtf8(expected));  // it exists now

  const ScopedTemporaryDirectory missing(native + "/not/yet");
  EXPECT_EQ(platform.temporaryLogFolder(u"Logs"),
            FromUtf8(native + "/not/yet/Logs-" + std::to_string(::getuid())));
}

// In a folder all users share, someone else can put the folder there first.
TEST_F(PosixPlatformTest, TemporaryLogFolderRefusesAFolderOthersControl) {
  const ScopedTemporaryDirectory tmpdir(native);
  const std::string folder = native + "/Logs-" + std::to_string(::getuid());
  struct Case {
    const char* what;
    std::function<bool()> prepare;  // false when this system cannot set the case up
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"link", [&] { return ::symlink(native.c_str(), folder.c_str()) == 0; },
       "is a symbolic link"},
      {"file", [&] { return ::close(::creat(folder.c_str(), 0600)) == 0; }, "is not a folder"},
      {"open to all",
       [&] { return ::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), 0777) == 0; },
       "is open to other users"},
      {"group readable",
       [&] { return ::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), 0740) == 0; },
       "is open to other users"},
      {"another owner",
       [&] {  // only root can give a folder away
         return ::mkdir(folder.c_str(), 0700) == 0 &&
                ::chown(folder.c_str(), ::getuid() + 1, static_cast<gid_t>(-1)) == 0;
       },
       "is owned by another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.prepare()) {
      std::printf("  case \"%s\" cannot be set up here\n", c.what);
      platform.removeAll(FromUtf8(folder));
      continue;
    }
    try {
      platform.temporaryLogFolder(u"Logs");
      ADD_FAILURE() << "the folder was accepted";
    } catch (const FileSystemError& error) {
      EXPECT_EQ(error.operation(), "temporary_folder");
      EXPECT_EQ(error.path(), FromUtf8(folder));
      EXPECT_EQ(error.reason(), c.reason);
    }
    platform.removeAll(FromUtf8(folder));
  }
}

TEST_F(PosixPlatformTest, LogOutputIsPrivateAndNeverReused) {
  auto output = platform.createLogOutput(temp.path(u"log.txt"));
  ASSERT_NE(output, nullptr);
  output->write("line\n");
  output->flush();
  EXPECT_EQ(ModeOf(native + "/log.txt"), 0600u);
  EXPECT_EQ(ReadTestFile(temp.path(u"log.txt")), "line\n");  // no carriage return added

  EXPECT_EQ(platform.createLogOutput(temp.path(u"log.txt")), nullptr);
  MakeLink(native + "/elsewhere.txt", native + "/planted.txt");
  EXPECT_EQ(platform.createLogOutput(temp.path(u"planted.txt")), nullptr);
  EXPECT_FALSE(platform.exists(temp.path(u"elsewhere.txt")));
}

TEST_F(PosixPlatformTest, FolderLockUsesALockFileInTheFolder) {
  const auto lock = platform.tryLockFolder(temp.path(), u"named.lock");
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(NativeNamesIn(native), std::set<std::string>{"named.lock"});
  EXPECT_THROW(platform.tryLockFolder(temp.path(u"missing"), u"named.lock"), FileSystemError);
}

TEST_F(PosixPlatformTest, RenameAcrossFileSystemsCopiesAndRemoves) {
  TempFolder elsewhere;
  struct stat here {
  }, shm{};
  const std::string other = "/dev/shm";
  if (::stat(native.c_str(), &here) != 0 || ::stat(other.c_str(), &shm) != 0 ||
      here.st_dev == shm.st_dev || ::access(other.c_str(), W_OK) != 0) {
    GTEST_SKIP() << "no second file system to move to";
  }
  const std::string target = other + "/tessaleaf-rename-" + std::to_string(::getpid());
  const std::u16string targetPath = u"\\\\?\\" + FromUtf8(target);
  WriteTestFile(temp.path(u"tree\\sub\\file.txt"), "moved");
  platform.setLastWriteTime(temp.path(u"tree\\sub\\file.txt"), kSomeTime);

  platform.rename(temp.path(u"tree"), targetPath);

  EXPECT_FALSE(platform.exists(temp.path(u"tree")));
  EXPECT_EQ(ReadTestFile(targetPath + u"\\sub\\file.txt"), "moved");
  EXPECT_EQ(ListByName(targetPath + u"\\sub").at(u"file.txt").lastWriteTime, kSomeTime);
  platform.removeAll(targetPath);
}

// Between two kinds of file system the kernel may refuse to copy, and then every file of the
// tree is read and written: each must still arrive whole, from an empty one to one larger than
// a single read.
TEST_F(PosixPlatformTest, CopyBetweenFileSystemsCopiesEveryFileWhole) {
  struct stat here {
  }, shm{};
  const std::string other = "/dev/shm";
  if (::stat(native.c_str(), &here) != 0 || ::stat(other.c_str(), &shm) != 0 ||
      here.st_dev == shm.st_dev || ::access(other.c_str(), W_OK) != 0) {
    GTEST_SKIP() << "no second file system to copy to";
  }
  std::string large((3 << 20) / 2, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 % 251);
  const std::map<std::u16string, std::string> files = {
      {u"empty.txt", ""}, {u"small.txt", "small"}, {u"large.bin", large}};
  for (const auto& [name, content] : files) WriteTestFile(temp.path(u"tree\\" + name), content);
  const std::string target = other + "/tessaleaf-copy-" + std::to_string(::getpid());
  const std::u16string targetPath = u"\\\\?\\" + FromUtf8(target);

  CopyTree(temp.path(u"tree"), targetPath);

  for (const auto& [name, content] : files) {
    SCOPED_TRACE(ToUtf8(name));
    EXPECT_EQ(ReadTestFile(targetPath + u"\\" + name), content);
  }
  platform.removeAll(targetPath);
}

// A file that lies about its size is copied no further than the size it had when opened:
// /proc/self/pagemap says 0 and gives more than any disk holds, which filled the store.
TEST_F(PosixPlatformTest, AFileIsCopiedNoFurtherThanItsSizeWhenOpened) {
  const std::u16string source = u"\\\\?\\\\proc\\self\\pagemap";
  const std::optional<std::uint32_t> attributes = platform.attributesOf(source);
  if (!attributes) GTEST_SKIP() << "no /proc here";

  platform.copySingleFile(source, temp.path(u"pagemap"));

  EXPECT_EQ(ReadTestFile(temp.path(u"pagemap")), "");
}

// A folder deeper than the process has descriptors: its removal used to hold two per level
// and fail, so such a folder in the mirror could never be removed again.
TEST_F(PosixPlatformTest, AFolderDeeperThanTheDescriptorLimitIsRemoved) {
  constexpr int kDepth = 3000;
  int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < kDepth; ++level) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    const int child = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(child, 0);
    fd = child;
  }
  ::close(::openat(fd, "bottom.txt", O_WRONLY | O_CREAT, 0644));
  ::close(fd);
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit limited = saved;
  limited.rlim_cur = 32;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limited), 0);

  bool removed = false;
  try {
    platform.removeAll(temp.path(u"d"));
    removed = true;
  } catch (const FileSystemError& error) {
    ADD_FAILURE() << error.what();
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  if (!removed) ::system(("rm -rf '" + native + "/d'").c_str());
  EXPECT_FALSE(platform.exists(temp.path(u"d")));
}

// A folder of a copy takes its source folder's permission bits, but never shuts its owner out:
// a later run must still be able to fill it.
TEST_F(PosixPlatformTest, AFolderCreatedLikeAnotherTakesItsPermissionsKeepingTheOwners) {
  ASSERT_EQ(::mkdir((native + "/shared").c_str(), 0750), 0);
  ASSERT_EQ(::chmod((native + "/shared").c_str(), 0750), 0);
  ASSERT_EQ(::mkdir((native + "/sealed").c_str(), 0555), 0);
  ASSERT_EQ(::chmod((native + "/sealed").c_str(), 0555), 0);

  platform.createFolderLike(temp.path(u"shared-copy"), temp.path(u"shared"));
  platform.createFolderLike(temp.path(u"sealed-copy"), temp.path(u"sealed"));

  struct stat status;
  ASSERT_EQ(::stat((native + "/shared-copy").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0750u);
  ASSERT_EQ(::stat((native + "/sealed-copy").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  ::chmod((native + "/sealed").c_str(), 0755);
}

TEST(PosixClockTest, TicksAreTheSystemClockIn100Nanoseconds) {
  struct timespec before {
  }, after{};
  ::clock_gettime(CLOCK_REALTIME, &before);
  const std::int64_t ticks = NativePlatform().clockTicks().ticks;
  ::clock_gettime(CLOCK_REALTIME, &after);
  EXPECT_GE(ticks, before.tv_sec * 10000000LL + before.tv_nsec / 100);
  EXPECT_LE(ticks, after.tv_sec * 10000000LL + after.tv_nsec / 100);
}

TEST(PosixClockTest, OffsetFollowsTheTimeZoneAtTheGivenMoment) {
  const ScopedTimeZone zone("Europe/Berlin");
  if (!zone.available()) GTEST_SKIP() << "no time-zone data for Europe/Berlin";
  EXPECT_EQ(NativePlatform().utcOffsetMinutesAt(1547553600), 60);   // 2019-01-15
  EXPECT_EQ(NativePlatform().utcOffsetMinutesAt(1563192000), 120);  // 2019-07-15, summer
}

}  // namespace
}  // namespace tessaleaf
