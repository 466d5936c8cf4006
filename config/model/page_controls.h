// What a page's own code adds to its table controls: which controls follow a check box or
// radio button (enabled only while it shows a given state), which stay hidden, their labels.
#pragma once
#include <cstdint>

#include "model/page_base.h"

namespace tmrconf {

// Whether the table box or radio button with this control identifier is checked on the
// page; false when the page has none.
bool BoxChecked(const CRXDlgCommon &page, int32_t control);

// A control of the page is enabled outside read-only mode unless a rule ties it to a box
// that does not show the rule's state.
bool ControlEnabled(const CRXDlgCommon &page, int32_t control);

// Controls the page never shows (their bits are kept on save).
bool ControlHidden(int page_index, int32_t control);

// The label of a control, nullptr when it has none of its own (windows-1251); under the
// identifier + kListItems the items of a list, one a line.
constexpr int32_t kListItems = 10000;
const char *ControlLabel(int page_index, int32_t control);

}  // namespace tmrconf
