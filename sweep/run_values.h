// The values that live for one run and are shared by the sweep and filing.
#pragma once

#include <cstdint>
#include <string>

namespace postvane {

inline std::string mFld;         // backup folder, "~MovedEmails YYYY-MM-DD"
inline std::string mPlc;         // sorting root, "AllMails YYYY-MM-DD"
inline std::int32_t FldCnt = 0;  // address folders found missing this run
inline std::int32_t MovCnt = 0;  // messages that passed the backup test

}  // namespace postvane
