// The version both programs show.
#pragma once

#include <string_view>

namespace tessaleaf {

inline constexpr std::string_view kProgramVersion = "0.2";

}  // namespace tessaleaf
