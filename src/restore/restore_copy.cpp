#include "restore/restore_copy.h"

#include <optional>
#include <unordered_set>

#include "platform/console_text.h"
#include "platform/content_hash.h"
#include "platform/platform.h"
#include "paths/text.h"

namespace tessaleaf {
namespace {

constexpr char kCopyErrorLead[] = "   COPY ERROR : ";
constexpr char kNotBackedUpLead[] = "   NOT BACKED UP : ";
constexpr char kUncertainLead[] = "   UNCERTAIN : ";
constexpr char kMissingLead[] = "   MISSING : ";
constexpr char kDamagedLead[] = "   DAMAGED : ";

// Hears the size and hash of the one file a copy writes.
class CopiedFile : public CopySink {
 public:
  void copiedFile(const std::u16string&, std::uint64_t size, const ContentHash& hash) override {
    size_ = size;
    hash_ = hash;
  }
  // Whether the copy wrote what the record vouches for.
  bool matches(const FileVouch& vouch) const {
    return hash_ && size_ == vouch.size && *hash_ == vouch.hash;
  }

 private:
  std::uint64_t size_ = 0;
  std::optional<ContentHash> hash_;
};

class EntryWriter {
 public:
  EntryWriter(bool dryRun, const RecordedFiles& recorded, ConsoleOut& out)
      : dryRun_(dryRun), recorded_(recorded), out_(out) {
    accounted_.reserve(recorded.files().size());
  }

  void write(const StateNode& node, std::u16string& relative, const std::u16string& target) {
    if (!node.doubt.empty()) {
      const char* lead = node.restoreAnyway ? kUncertainLead : kNotBackedUpLead;
      out_.line(lead + ToConsoleText(relative) + " : " + node.doubt);
      ++counts_.failures;
      if (!node.restoreAnyway) {
        // Said once for the entry and all it holds.
        recorded_.forAtOrBelow(relative, [this](std::u16string_view, const RecordedFile& file) {
          accounted_.insert(&file);
        });
        return;
      }
    }
    if (dryRun_) out_.line("RESTORE " + ToConsoleText(relative));
    if (node.isFolder) {
      writeFolder(node, relative, target);
    } else {
      writeFile(node, relative, target);
    }
  }

  void writeChildren(const StateNode& folder, std::u16string& relative,
                     const std::u16string& target) {
    for (const auto& [name, child] : folder.children) {
      const std::size_t length = relative.size();
      relative.push_back(u'\\');
      relative.append(name);
      write(*child, relative, JoinPath(target, name));
      relative.resize(length);
    }
  }

  // One line for each file the records put at or below `relative` that the state did not
  // hold where they put it.
  void reportMissing(const std::u16string& relative) {
    recorded_.forAtOrBelow(relative, [this](std::u16string_view path, const RecordedFile& file) {
      if (file.vouched() && !accounted_.contains(&file)) missing(path, file);
    });
  }

  const CopyCounts& counts() const { return counts_; }

 private:
  void writeFolder(const StateNode& node, std::u16string& relative, const std::u16string& target) {
    if (!dryRun_) {
      try {
        CurrentPlatform().createFolder(target);
      } catch (const FileSystemError& error) {
        copyFailed(relative, error);
        // The children are not tried without their folder, so a whole subtree lost this way counts
        // as one failure.
        return;
      }
    }
    ++counts_.folders;
    writeChildren(node, relative, target);
  }

  void writeFile(const StateNode& node, std::u16string& relative, const std::u16string& target) {
    const RecordedFile* file = recorded_.find(relative);
    if (file && !file->vouched()) file = nullptr;
    if (file) {
      accounted_.insert(file);
      // Another version in its place (the mirror's newer one, where a history file is gone)
      // would be the wrong data.
      if (!recorded_.liesAt(node.source, relative, *file)) {
        missing(relative, *file);
        return;
      }
    }
    if (!dryRun_ && !copy(node, relative, target, file)) return;
    ++counts_.files;
    if (!file) ++counts_.unchecked;
  }

  // Copies the file's data, checked against `file`'s hash when a record vouches for it.
  bool copy(const StateNode& node, const std::u16string& relative, const std::u16string& target,
            const RecordedFile* file) {
    Platform& platform = CurrentPlatform();
    CopiedFile copied;
    try {
      // The copy keeps the saved file's last-write time, which is the source's as of the run.
      platform.copySingleFile(node.source, target, CopyWrite::InPlaceWhenNew, &copied);
    } catch (const FileSystemError& error) {
      copyFailed(relative, error);
      return false;
    }
    if (!file || copied.matches(*file->vouch)) return true;
    // Damaged bytes are not handed back as the file; they stay in the store for whoever wants
    // to look at them.
    std::string removal;
    try {
      platform.removeFile(target);
    } catch (const FileSystemError& error) {
      removal = " (and the damaged copy could not be removed from the target : " +
                error.reason() + ")";
    }
    out_.line(kDamagedLead + ToConsoleText(relative) + " : " +
              ToConsoleText(recorded_.placeOf(relative, *file)) + " is not what " +
              recorded_.writerOf(*file) + " wrote, not restored" + removal);
    ++counts_.failures;
    return false;
  }

  void missing(std::u16string_view relative, const RecordedFile& file) {
    out_.line(kMissingLead + ToConsoleText(relative) + " : " +
              ToConsoleText(recorded_.placeOf(relative, file)) + ", written by " +
              recorded_.writerOf(file) + ", is gone from the store");
    ++counts_.failures;
  }

  void copyFailed(const std::u16string& relative, const FileSystemError& error) {
    out_.line(kCopyErrorLead + ToConsoleText(relative) + " : " + error.reason());
    ++counts_.failures;
  }

  bool dryRun_;
  const RecordedFiles& recorded_;
  ConsoleOut& out_;
  CopyCounts counts_;
  std::unordered_set<const RecordedFile*> accounted_;  // written, or reported once
};

}  // namespace

CopyCounts RestoreEntry(const StateNode& node, const std::u16string& relativePath,
                        const std::u16string& target, bool dryRun,
                        const RecordedFiles& recorded, ConsoleOut& out) {
  EntryWriter writer(dryRun, recorded, out);
  std::u16string relative = relativePath;
  if (relative.empty()) {
    if (!node.doubt.empty()) {
      // The whole source folder is in doubt (its scan failed at the run): say so once, and
      // still restore what the store holds, which is the folder as an earlier run left it.
      out.line(std::string(kUncertainLead) + "\\ : " + node.doubt);
    }
    writer.writeChildren(node, relative, target);
    writer.reportMissing(relative);
    CopyCounts counts = writer.counts();
    if (!node.doubt.empty()) ++counts.failures;
    return counts;
  }
  const std::size_t separator = relative.rfind(u'\\');
  writer.write(node, relative, JoinPath(target, relative.substr(separator + 1)));
  writer.reportMissing(relative);
  return writer.counts();
}

std::int64_t ReportMissingEntry(const RecordedFiles& recorded, const std::u16string& relativePath,
                                ConsoleOut& out) {
  EntryWriter writer(false, recorded, out);
  writer.reportMissing(relativePath);
  return writer.counts().failures;
}

}  // namespace tessaleaf
