// Date texts and times. Times are 64-bit signed Unix times in seconds. Local time comes from
// the C library's time-zone database (TZ), so daylight saving and zones whose offset changed
// over the years are handled at the instant concerned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The IMAP date-time text "%2d-%s-%d %02d:%02d:%02d -0000" of a time: the UTC fields, the
// day padded with a space, English month abbreviations. Never empty.
std::string imap_date_string(int64_t time);
// imap_date_string of the current time.
std::string imap_date_now();
// The Unix time of an IMAP date-time text ("14-Nov-2023 22:13:20 +0300"; anything before the
// first digit is skipped), the zone's hours and minutes applied; -1 when the text is not one.
int64_t time_t_from_string(std::string_view text);
// The local wall-clock time of an instant, expressed as if it were UTC: time plus the local
// zone's offset at that instant (daylight saving included).
int64_t adjust_local_time(int64_t time);
