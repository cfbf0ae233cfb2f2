// The leads of a run log's lines that a reader of the log relies on: written by the backup
// (actions/, store/, backup/) and read back by restore for runs that left no record (older builds)
// or whose record cannot say how they ended. A lead changed here changes for both, and a
// store's old logs are read only as long as the leads stay as they were written.
//
// They live with the log, the lowest place that every writer of these lines and restore share;
// what follows a lead (a path, a reason, a time) is each writer's own.
#pragma once

#include <string_view>

namespace tessaleaf::log_vocabulary {

// A dry run's first line.
inline constexpr char kDryRunLine[] = "DRY RUN";
// The mirror the run works on; its name follows.
inline constexpr char kDestinationLead[] = "Destination sub-folder : ";
// The scan of the source began (the run got past opening the store); its time follows.
inline constexpr char kScanningLead[] = "Scanning source... ";
// The listing of the mirror's actions follows, one line each, up to kRetentionLine.
inline constexpr char kExecutingLine[] = "Executing : ";
inline constexpr char kRetentionLine[] = "Applying retention policy";
// The run ended; its time follows.
inline constexpr char kDoneLead[] = "Done in ";
// An error ended the run; what it was follows.
inline constexpr char kErrorLead[] = "Error : ";

// A listing line: the lead, then the entry's path below the compared roots (which starts with a
// backslash) as console text.
inline constexpr char kAddLead[] = "ADD ";
inline constexpr char kReplaceLead[] = "REPLACE ";
inline constexpr char kDeleteLead[] = "DELETE ";

// A failure, after the listing line of the action it belongs to: the lead, then the entry's
// path, " : " and the reason. A scan error names the folder that could not be read.
inline constexpr char kCopyErrorLead[] = "   COPY ERROR : ";
inline constexpr char kDeleteErrorLead[] = "   DELETE ERROR : ";
inline constexpr char kScanErrorLead[] = "   SCAN ERROR : ";
// A mirror action held back because its previous version could not be saved: this whole line.
inline constexpr char kSkippedLead[] = "   SKIPPED : ";
inline constexpr char kSkippedLine[] = "   SKIPPED : previous version could not be saved";
static_assert(std::string_view(kSkippedLine).starts_with(kSkippedLead));

}  // namespace tessaleaf::log_vocabulary
