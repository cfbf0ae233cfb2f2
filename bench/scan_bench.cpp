// Scans two trees and compares them, as a run does when it has nothing or everything to do,
// and prints the time of each step and the peak memory. Run by bench/scan_bench.sh.
//
//   scan_bench SOURCE DESTINATION
//
// Output, one line of key=value pairs: the number of files and folders in each snapshot, the
// seconds of each scan and of the comparison, the number of differences, and the resident
// memory before the scans and at its peak in KiB (from /proc/self/status, 0 where missing).
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "filter/filter_set.h"
#include "paths/text.h"
#include "platform/console_text.h"
#include "platform/platform.h"
#include "scan/differences.h"
#include "scan/scanner.h"

namespace tessaleaf {
namespace {

std::int64_t StatusKib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  }
  return 0;
}

struct Counts {
  std::size_t files = 0;
  std::size_t folders = 0;
};

Counts CountsOf(const DirectorySnapshot& snapshot) {
  Counts counts;
  for (const FolderRecord& record : snapshot.folders)
    counts.files += record.directory.files().size();
  counts.folders = snapshot.folders.size();
  return counts;
}

template <typename Step>
double SecondsOf(Step&& step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int Run(const std::vector<std::u16string>& arguments) {
  if (arguments.size() != 3) {
    std::cerr << "usage: scan_bench SOURCE DESTINATION\n";
    return 2;
  }
  const std::int64_t startKib = StatusKib("VmRSS");
  const std::u16string source = NormalizePath(arguments[1]);
  const std::u16string destination = NormalizePath(arguments[2]);
  auto index = std::make_shared<DirectoryIndex>();
  const FilterSet sourceFilters = BuildFilterSet({});
  DirectorySnapshot sourceSnapshot;
  DirectorySnapshot destinationSnapshot;
  std::vector<Difference> differences;
  const double scanSource =
      SecondsOf([&] { sourceSnapshot = ScanDirectory(source, index, sourceFilters); });
  const double scanDestination = SecondsOf(
      [&] { destinationSnapshot = ScanDirectory(destination, index, BuildFilterSet({})); });
  const double compare =
      SecondsOf([&] { differences = FindDifferences(sourceSnapshot, destinationSnapshot); });
  const Counts sourceCounts = CountsOf(sourceSnapshot);
  const Counts destinationCounts = CountsOf(destinationSnapshot);
  std::cout << "source_files=" << sourceCounts.files << " source_folders=" << sourceCounts.folders
            << " destination_files=" << destinationCounts.files
            << " destination_folders=" << destinationCounts.folders
            << " scan_source_s=" << scanSource << " scan_destination_s=" << scanDestination
            << " compare_s=" << compare << " total_s=" << scanSource + scanDestination + compare
            << " differences=" << differences.size() << " errors="
            << sourceSnapshot.scanErrors.size() + destinationSnapshot.scanErrors.size()
            << " start_kib=" << startKib << " peak_kib=" << StatusKib("VmHWM") << "\n";
  return 0;
}

}  // namespace
}  // namespace tessaleaf

int main(int argc, char** argv) {
  return tessaleaf::Run(tessaleaf::ArgumentsFromNative(argc, argv));
}
