// The hashing copy: a copy given a sink passes its bytes through the program, writes them
// unchanged and tells that sink each piece and each file's hash.
#include "platform/content_hash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "paths/text.h"
#include "platform/platform.h"
#include "platform/tree_copy.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::ReadTestFile;
using testing::TempFolder;
using testing::WriteTestFile;

constexpr FileTime kSomeTime{132050660961234567};

// A file content of `size` bytes that is not the same in every piece; another `seed` gives
// another content.
std::string Content(std::size_t size, std::uint32_t seed = 12345) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed;
  for (char& byte : bytes) {
    state = state * 1103515245 + 12345;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

struct Heard : CopySink {
  std::uint64_t bytes = 0;
  int pieces = 0;
  struct File {
    std::u16string target;
    std::uint64_t size;
    ContentHash hash;
  };
  std::vector<File> files;
  void copiedBytes(std::uint64_t count) override {
    bytes += count;
    ++pieces;
  }
  void copiedFile(const std::u16string& target, std::uint64_t size,
                  const ContentHash& hash) override {
    files.push_back({target, size, hash});
  }
};

TEST(ContentHashTest, PiecesHashAsTheWholeAndTheTextRoundTrips) {
  const std::string bytes = Content(100'000);
  ContentHasher hasher;
  hasher.update(bytes.data(), 1);
  hasher.update(bytes.data() + 1, 65'535);
  hasher.update(bytes.data() + 65'536, bytes.size() - 65'536);
  EXPECT_EQ(hasher.digest(), HashOf(bytes));
  EXPECT_NE(HashOf(bytes), HashOf(bytes.substr(1)));
  // XXH3's 128-bit hash of no input, as its own tools print it.
  EXPECT_EQ(HashOf("").text(), "99aa06d3014798d86001c324468d497f");
  EXPECT_EQ(ContentHash::parse(HashOf(bytes).text()), HashOf(bytes));
  EXPECT_FALSE(ContentHash::parse("99aa06d3014798d86001c324468d497"));
  EXPECT_FALSE(ContentHash::parse("99AA06D3014798D86001C324468D497F"));
}

class HashingCopyTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  Platform& platform = NativePlatform();
  TempFolder temp;
};

// Empty, small, and more than one piece of the copy's 1 MiB buffer, by each copy service: a new
// target, a replaced one, and a file of a folder copy.
TEST_P(HashingCopyTest, CopyWritesTheBytesAndTellsTheirHash) {
  const std::string bytes = Content(GetParam());
  WriteTestFile(temp.path(u"source"), bytes);
  platform.setLastWriteTime(temp.path(u"source"), kSomeTime);
  WriteTestFile(temp.path(u"replaced"), "old content");
  platform.createFolder(temp.path(u"tree"));
  WriteTestFile(temp.path(u"tree\\file"), bytes);

  Heard heard;
  platform.copySingleFile(temp.path(u"source"), temp.path(u"new"), CopyWrite::InPlaceWhenNew,
                          &heard);
  platform.copySingleFile(temp.path(u"source"), temp.path(u"replaced"), CopyWrite::InPlaceWhenNew,
                          &heard);
  platform.copySingleFile(temp.path(u"source"), temp.path(u"whole"), CopyWrite::WholeOnly, &heard);
  CopyTree(temp.path(u"tree"), temp.path(u"tree copy"), &heard);
  const std::vector<std::u16string> targets = {temp.path(u"new"), temp.path(u"replaced"),
                                               temp.path(u"whole"),
                                               temp.path(u"tree copy\\file")};
  ASSERT_EQ(heard.files.size(), targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    EXPECT_EQ(ReadTestFile(targets[i]), bytes) << ToUtf8(targets[i]);
    EXPECT_EQ(heard.files[i].target, targets[i]);
    EXPECT_EQ(heard.files[i].size, bytes.size());
    EXPECT_EQ(heard.files[i].hash, HashOf(bytes));
    EXPECT_EQ(platform.hashFile(targets[i], nullptr).hash, HashOf(bytes));
  }
  EXPECT_EQ(heard.bytes, 4 * bytes.size());
  if (bytes.size() > (1u << 20)) {
    EXPECT_GE(heard.pieces, 12);  // three pieces of each of the four copies
  }
  // The time is still kept.
  FileTime time;
  platform.listFolder(temp.path(), [&](EntryInfo&& entry) {
    if (entry.name == u"new") time = entry.lastWriteTime;
  });
  EXPECT_EQ(time, kSomeTime);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HashingCopyTest,
                         ::testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{4096},
                                           std::size_t{(1u << 20) * 2 + 12345}));

// Two pieces of the copy's 1 MiB buffer.
constexpr std::size_t kTwoPieces = (1u << 20) + 12345;

// Rewrites the copy's source in place with as many bytes, as another program does while the
// copy reads it: right after the first piece of each of the copy's first `rewrites` attempts,
// so that a copy that went on would end with the second piece of another content. With
// `timeKept`, the last-write time is put back, as a tool that hides its edits does.
class RewritingSink : public Heard {
 public:
  RewritingSink(std::u16string source, int rewrites, bool timeKept)
      : source_(std::move(source)), rewrites_(rewrites), timeKept_(timeKept) {}

  void copiedBytes(std::uint64_t count) override {
    Heard::copiedBytes(count);
    if (pieces % 2 == 1 && rewritten_ < rewrites_) rewrite();
  }
  // What the source holds now.
  std::string content = Content(kTwoPieces);

 private:
  void rewrite() {
    Platform& platform = NativePlatform();
    ++rewritten_;
    content = Content(kTwoPieces, 777u * static_cast<std::uint32_t>(rewritten_));
    // Written through a handle of its own that, like a writer's, truncates in place: the copy
    // reading the file keeps reading the same file.
    platform.createAppendFile(source_)->append(content);
    if (timeKept_) platform.setLastWriteTime(source_, kSomeTime);
  }

  std::u16string source_;
  int rewrites_;
  bool timeKept_;
  int rewritten_ = 0;
};

// Each copy service, writing `source` (a file beside `target`'s folder) to `target` and telling
// `sink`.
enum class CopyService { NewFile, ReplacedFile, WholeOnly, FolderCopy, FolderFiles };

void CopyWith(CopyService service, const TempFolder& temp, CopySink& sink) {
  Platform& platform = NativePlatform();
  switch (service) {
    case CopyService::NewFile:
    case CopyService::ReplacedFile:
      platform.copySingleFile(temp.path(u"src\\file"), temp.path(u"dst\\file"),
                              CopyWrite::InPlaceWhenNew, &sink);
      break;
    case CopyService::WholeOnly:
      platform.copySingleFile(temp.path(u"src\\file"), temp.path(u"dst\\file"),
                              CopyWrite::WholeOnly, &sink);
      break;
    case CopyService::FolderCopy:
      CopyTree(temp.path(u"src"), temp.path(u"dst"), &sink);
      break;
    case CopyService::FolderFiles: {
      std::vector<EntryInfo> files;
      platform.listFolder(temp.path(u"src"), [&](EntryInfo&& entry) { files.push_back(entry); });
      platform.copyFiles(
          temp.path(u"src"), temp.path(u"dst"), files,
          [](std::size_t, const FileSystemError& error) { throw error; }, CopyWrite::InPlaceWhenNew,
          &sink);
      break;
    }
  }
}

constexpr CopyService kCopyServices[] = {CopyService::NewFile, CopyService::ReplacedFile,
                                         CopyService::WholeOnly, CopyService::FolderCopy,
                                         CopyService::FolderFiles};

// Waits until a file written now gets a later time than one written just before: a file
// system that keeps times by a coarse clock would otherwise give an edit made within the
// same tick the same change time.
void WaitForTheFileClockToMove(const TempFolder& temp) {
  Platform& platform = NativePlatform();
  auto timeOfNewFile = [&] {
    WriteTestFile(temp.path(u"clock"), "");
    FileTime time;
    platform.listFolder(temp.path(), [&](EntryInfo&& entry) {
      if (entry.name == u"clock") time = entry.lastWriteTime;
    });
    return time;
  };
  const FileTime first = timeOfNewFile();
  while (timeOfNewFile() == first) {
  }
  platform.removeFile(temp.path(u"clock"));
}

// The source (content(), time kSomeTime) in src, and dst with an old copy for the service
// that replaces one.
void MakeCopySource(CopyService service, const TempFolder& temp) {
  Platform& platform = NativePlatform();
  WriteTestFile(temp.path(u"src\\file"), Content(kTwoPieces));
  platform.setLastWriteTime(temp.path(u"src\\file"), kSomeTime);
  platform.createFolder(temp.path(u"dst"));
  if (service == CopyService::ReplacedFile) WriteTestFile(temp.path(u"dst\\file"), "old");
  WaitForTheFileClockToMove(temp);
}

std::set<std::u16string> NamesIn(const std::u16string& folder) {
  std::set<std::u16string> names;
  NativePlatform().listFolder(folder, [&](EntryInfo&& entry) { names.insert(entry.name); });
  return names;
}

// A source rewritten while it is copied, its time changed or put back: up to the last attempt
// but one, the copy is made again and holds the final content, with its hash; on every
// attempt, the copy fails with its reason and leaves no mix anywhere, an old target as it was.
class ChangingSourceTest : public ::testing::TestWithParam<bool> {};

TEST_P(ChangingSourceTest, ASourceThatChangesWhileItIsCopiedIsCopiedAgain) {
  for (const int rewrites : {1, kCopyAttempts - 1}) {
    for (const CopyService service : kCopyServices) {
      SCOPED_TRACE(::testing::Message() << "service " << static_cast<int>(service) << ", "
                                      << rewrites << " rewrites");
      TempFolder temp;
      MakeCopySource(service, temp);
      RewritingSink listener(temp.path(u"src\\file"), rewrites, GetParam());
      CopyWith(service, temp, listener);
      // By hash: a mix of two contents is a megabyte to print.
      EXPECT_EQ(HashOf(ReadTestFile(temp.path(u"dst\\file"))), HashOf(listener.content));
      ASSERT_EQ(listener.files.size(), 1u);
      EXPECT_EQ(listener.files[0].hash, HashOf(listener.content));
      EXPECT_EQ(listener.files[0].size, kTwoPieces);
      EXPECT_EQ(NamesIn(temp.path(u"dst")), std::set<std::u16string>{u"file"});
    }
  }
}

TEST_P(ChangingSourceTest, ASourceThatChangesWhileEveryCopyReadsItIsNotCopied) {
  for (const CopyService service : kCopyServices) {
    SCOPED_TRACE(::testing::Message() << "service " << static_cast<int>(service));
    TempFolder temp;
    MakeCopySource(service, temp);
    RewritingSink listener(temp.path(u"src\\file"), kCopyAttempts, GetParam());
    try {
      CopyWith(service, temp, listener);
      ADD_FAILURE() << "no error";
    } catch (const FileSystemError& error) {
      EXPECT_EQ(error.reason(), kChangedWhileCopied);
      EXPECT_EQ(error.path(), temp.path(u"src\\file"));
    }
    EXPECT_TRUE(listener.files.empty());
    if (service == CopyService::ReplacedFile) {
      EXPECT_EQ(ReadTestFile(temp.path(u"dst\\file")), "old");
    } else {
      EXPECT_EQ(NamesIn(temp.path(u"dst")), std::set<std::u16string>{});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(TimeChangedOrPutBack, ChangingSourceTest, ::testing::Bool());

// A sink hears the copies it is given to and no other: not a later copy given none, nor a copy
// made at the same time on another thread with a sink of its own.
TEST(HashingCopyTest, ASinkHearsOnlyTheCopiesItIsGivenTo) {
  TempFolder temp;
  Platform& platform = NativePlatform();
  WriteTestFile(temp.path(u"source"), "content");
  Heard heard;
  platform.copySingleFile(temp.path(u"source"), temp.path(u"heard"), CopyWrite::InPlaceWhenNew,
                          &heard);
  platform.copySingleFile(temp.path(u"source"), temp.path(u"target"));
  EXPECT_EQ(ReadTestFile(temp.path(u"target")), "content");
  ASSERT_EQ(heard.files.size(), 1u);
  EXPECT_EQ(heard.files[0].target, temp.path(u"heard"));

  const std::string bytes[2] = {Content(kTwoPieces, 1), Content(kTwoPieces, 2)};
  Heard workers[2];
  for (int i = 0; i < 2; ++i)
    WriteTestFile(temp.path(u"own" + FromUtf8(std::to_string(i))), bytes[i]);
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        const std::u16string name = u"own" + FromUtf8(std::to_string(i));
        NativePlatform().copySingleFile(temp.path(name), temp.path(name + u" copy"),
                                        CopyWrite::InPlaceWhenNew, &workers[i]);
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  for (int i = 0; i < 2; ++i) {
    const std::u16string name = u"own" + FromUtf8(std::to_string(i));
    ASSERT_EQ(workers[i].files.size(), 1u);
    EXPECT_EQ(workers[i].files[0].target, temp.path(name + u" copy"));
    EXPECT_EQ(workers[i].files[0].hash, HashOf(bytes[i]));
    EXPECT_EQ(workers[i].bytes, kTwoPieces);
  }
}

TEST(HashFileTest, HashFileHearsEveryByteAndNamesAMissingFile) {
  TempFolder temp;
  Platform& platform = NativePlatform();
  const std::string bytes = Content(3'000'000);
  WriteTestFile(temp.path(u"file"), bytes);
  std::uint64_t heard = 0;
  const Platform::HashedFile hashed =
      platform.hashFile(temp.path(u"file"), [&](std::uint64_t count) { heard += count; });
  EXPECT_EQ(hashed.size, bytes.size());
  EXPECT_EQ(hashed.hash, HashOf(bytes));
  EXPECT_EQ(heard, bytes.size());
  try {
    platform.hashFile(temp.path(u"missing"), nullptr);
    FAIL() << "no error";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.operation(), "read_file");
    EXPECT_EQ(error.path(), temp.path(u"missing"));
  }
}

}  // namespace
}  // namespace tessaleaf
