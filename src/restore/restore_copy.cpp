/*
 * Writes one entry of a state tree into a target folder by walking it depth first, creating
 * folders and copying files as it goes. EntryWriter carries the output and the counts through the
 * walk; RestoreEntry starts it and returns those counts. One string holds the relative path for
 * the whole walk, lengthened on the way down and cut back on the way up.
 */
#include "restore/restore_copy.h"

#include "platform/platform.h"
#include "paths/text.h"

namespace tessaleaf {
namespace {

constexpr char kCopyErrorLead[] = "   COPY ERROR : ";
constexpr char kNotBackedUpLead[] = "   NOT BACKED UP : ";
constexpr char kUncertainLead[] = "   UNCERTAIN : ";

class EntryWriter {
 public:
  EntryWriter(bool dryRun, ConsoleOut& out) : dryRun_(dryRun), out_(out) {}

  void write(const StateNode& node, std::u16string& relative, const std::u16string& target) {
    if (!node.doubt.empty()) {
      const char* lead = node.restoreAnyway ? kUncertainLead : kNotBackedUpLead;
      out_.line(lead + ToConsoleText(relative) + " : " + node.doubt);
      // Counted even when the entry is still restored, so an uncertain entry whose copy also fails
      // prints two lines and counts two failures.
      ++counts_.failures;
      if (!node.restoreAnyway) return;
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
    if (!dryRun_) {
      try {
        // The copy keeps the saved file's last-write time, which is the source's as of the run.
        CurrentPlatform().copySingleFile(node.source, target);
      } catch (const FileSystemError& error) {
        copyFailed(relative, error);
        return;
      }
    }
    ++counts_.files;
  }

  void copyFailed(const std::u16string& relative, const FileSystemError& error) {
    out_.line(kCopyErrorLead + ToConsoleText(relative) + " : " + error.reason());
    ++counts_.failures;
  }

  bool dryRun_;
  ConsoleOut& out_;
  CopyCounts counts_;
};

}  // namespace

CopyCounts RestoreEntry(const StateNode& node, const std::u16string& relativePath,
                        const std::u16string& target, bool dryRun, ConsoleOut& out) {
  EntryWriter writer(dryRun, out);
  std::u16string relative = relativePath;
  if (relative.empty()) {
    if (!node.doubt.empty()) {
      // The whole source folder is in doubt (its scan failed at the run): say so once, and
      // still restore what the store holds, which is the folder as an earlier run left it.
      out.line(std::string(kUncertainLead) + "\\ : " + node.doubt);
    }
    // The target must exist already: for the source folder itself no folder is created here, just
    // its children.
    writer.writeChildren(node, relative, target);
    CopyCounts counts = writer.counts();
    // The source folder does not pass through write(), so its own doubt is added to the failures
    // here.
    if (!node.doubt.empty()) ++counts.failures;
    return counts;
  }
  const std::size_t separator = relative.rfind(u'\\');
  // The last name alone is kept: \docs\a.txt restored into D:\out becomes D:\out\a.txt, with no
  // docs folder.
  writer.write(node, relative, JoinPath(target, relative.substr(separator + 1)));
  return writer.counts();
}

}  // namespace tessaleaf
