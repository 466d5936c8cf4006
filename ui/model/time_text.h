// Time texts of the dialogs: a UTC time in the user's language's date and time formats.
#ifndef TMRUI_MODEL_TIME_TEXT_H
#define TMRUI_MODEL_TIME_TEXT_H

#include <cstdint>
#include <string>

#include "zwintypes.h"

namespace tmrui {

constexpr unsigned kFormatTime = 0x1;
constexpr unsigned kFormatShortDate = 0x2;
constexpr unsigned kFormatLongDate = 0x4;  // wins over the short date

// Date, one blank, time, as the flags ask. 0 and the text, or -1 (text untouched) when no
// flag among the three is given or the time lies outside the calendar.
int format_file_time(const FILETIME &time, unsigned flags, bool russian, std::string *out);

// The signing time as shown: "<date and time> GMT"; empty for the time 0 or a time that
// cannot be formatted. 64-bit seconds, so times after 2038 are shown as they are.
std::string tmr_format_time(int64_t unix_seconds, unsigned flags, bool russian);

}  // namespace tmrui

#endif
