// What a file held: a 128-bit hash of its bytes (xxHash's XXH3), computed as a copy passes them,
// so that a file in the store can later be checked against what was written there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaleaf {

struct ContentHash {
  std::uint64_t high = 0;
  std::uint64_t low = 0;

  // 32 lower-case hex digits, the high half first (as xxHash's own tools print XXH128).
  std::string text() const;
  // The 32 hex digits of `text`; nothing for anything else.
  static std::optional<ContentHash> parse(std::string_view text);
  friend bool operator==(const ContentHash&, const ContentHash&) = default;
};

// Hashes bytes given in pieces: the same hash as the whole at once.
class ContentHasher {
 public:
  ContentHasher();
  ContentHasher(const ContentHasher&) = delete;
  ContentHasher& operator=(const ContentHasher&) = delete;

  void update(const void* bytes, std::size_t size);
  ContentHash digest() const;

  static constexpr std::size_t kStateSize = 640;
  static constexpr std::size_t kStateAlignment = 64;

 private:
  alignas(kStateAlignment) unsigned char state_[kStateSize];
};

ContentHash HashOf(std::string_view bytes);

// What a copy could not bring along from its source although the file's data was copied whole.
enum class CopyShortfall {
  // The source's named data streams (Windows `file:name`), which the destination cannot hold
  // (FAT, exFAT, a share without them); the detail names them.
  StreamsNotKept,
  // An encrypted source (Windows EFS) written unencrypted: the destination cannot encrypt.
  Decrypted,
};

// Told what the copies of the platform write, on the thread that copies. While one is
// installed, every file copy passes its bytes through the program (no copy by the kernel alone)
// and hashes them.
class CopyListener {
 public:
  virtual ~CopyListener() = default;
  // Some bytes of a file were written: called once per piece, so a large file shows progress.
  // A copy read again because its source changed while it was read tells its pieces again.
  virtual void copiedBytes(std::uint64_t bytes) { (void)bytes; }
  // A file was written whole at `target` (its final name), holding `size` bytes with `hash`,
  // from a source that did not change while it was read.
  virtual void copiedFile(const std::u16string& target, std::uint64_t size,
                          const ContentHash& hash) {
    (void)target;
    (void)size;
    (void)hash;
  }
  // The file now at `target` (its final name) holds its source's data whole, but `shortfall`
  // applies to it; `detail` is text for a person (the names of the streams left behind, for
  // one). Called at most once per shortfall and file, just before copiedFile.
  virtual void copiedShort(const std::u16string& target, CopyShortfall shortfall,
                           const std::string& detail) {
    (void)target;
    (void)shortfall;
    (void)detail;
  }
};

// The listener of this thread's copies; null when there is none.
CopyListener* CurrentCopyListener();

// Installs `listener` for the copies of this thread while the object lives.
class ScopedCopyListener {
 public:
  explicit ScopedCopyListener(CopyListener& listener);
  ~ScopedCopyListener();
  ScopedCopyListener(const ScopedCopyListener&) = delete;
  ScopedCopyListener& operator=(const ScopedCopyListener&) = delete;

 private:
  CopyListener* previous_;
};

}  // namespace tessaleaf
