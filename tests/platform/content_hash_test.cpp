// The hashing copy: while a listener is installed, every copy passes its bytes through the
// program, writes them unchanged and tells the listener each piece and each file's hash.
#include "platform/content_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paths/text.h"
#include "platform/platform.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::ReadTestFile;
using testing::TempFolder;
using testing::WriteTestFile;

constexpr std::int64_t kSomeTime = 132050660961234567;

// A file content of `size` bytes that is not the same in every piece.
std::string Content(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245 + 12345;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

struct Heard : CopyListener {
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
  {
    const ScopedCopyListener listening(heard);
    platform.copySingleFile(temp.path(u"source"), temp.path(u"new"));
    platform.copySingleFile(temp.path(u"source"), temp.path(u"replaced"));
    platform.copySingleFile(temp.path(u"source"), temp.path(u"whole"), CopyWrite::WholeOnly);
    platform.copyRecursive(temp.path(u"tree"), temp.path(u"tree copy"));
  }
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
  std::int64_t time = 0;
  platform.listFolder(temp.path(), [&](EntryInfo&& entry) {
    if (entry.name == u"new") time = entry.lastWriteTime;
  });
  EXPECT_EQ(time, kSomeTime);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HashingCopyTest,
                         ::testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{4096},
                                           std::size_t{(1u << 20) * 2 + 12345}));

TEST(HashingCopyTest, WithoutAListenerNothingIsHeard) {
  TempFolder temp;
  Platform& platform = NativePlatform();
  WriteTestFile(temp.path(u"source"), "content");
  platform.copySingleFile(temp.path(u"source"), temp.path(u"target"));
  EXPECT_EQ(ReadTestFile(temp.path(u"target")), "content");
  EXPECT_EQ(CurrentCopyListener(), nullptr);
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
