// Saving the verification report of the result sheet.
#ifndef TMRUI_MODEL_REPORT_FILE_H
#define TMRUI_MODEL_REPORT_FILE_H

#include <string>

namespace tmrui {

// Writes exactly the report's bytes to path (created or truncated, an exclusive lock held
// while writing so no other writer mixes in). 0, or the errno of the failure.
int save_report(const std::string &path, const std::string &report);

// The save dialog's filter in wx form: the trailing "||" of the stored filter removed.
std::string save_filter_for_wx(const std::string &filter);

}  // namespace tmrui

#endif
