// A time as a person types it for --as-of and --before.
#pragma once

#include <optional>
#include <string>

#include "time/timestamp.h"

namespace tessaleaf {

// What a typed time names: the seconds from `start` to `last`, both included (one second, a
// minute or a day), each with the UTC offset in force at it; or, for "latest", the newest run.
struct TypedTime {
  Timestamp start;
  Timestamp last;
  bool latest = false;
};

// Reads, with blanks around it ignored and words in any letter case:
//   latest                                   the newest run
//   today, yesterday                         a day
//   2026-12-16                               a day
//   23:38, 23:38:29                          a minute or a second of today
//   2026-12-16T23:38, "2026-12-16 23:38:29"  a minute or a second (also after today or
//                                            yesterday: "yesterday 23:38")
//   2026-12-16T233829                        a second, as a run is named
// each in local time unless a zone follows, with or without a blank before it (Z, +01:00,
// +0100: "23:38 +01:00", whose "today" is the date there), and a run's name as the store
// writes it (2026-12-16T233829+0100, or with Z). A local time takes the offset in force on its
// own date, and today is read from the platform's clock. Nothing for any other text.
std::optional<TypedTime> ParseTypedTime(const std::u16string& text);

}  // namespace tessaleaf
