#include "model/page_controls.h"

namespace tmrconf {
namespace {

struct Rule {
  int page;
  int32_t control;  // the dependent control
  int32_t box;      // the box it follows
  bool when_checked;
};

constexpr Rule kRules[] = {
    // incoming: the results folder, its browse button and its sorting follow 1166
    {kPageIn, 1167, 1166, true},
    {kPageIn, 1170, 1166, true},
    // outgoing: the refusals follow their defaults, "no base64" the alternative name
    {kPageOut, 1026, 1022, true},
    {kPageOut, 1025, 1023, true},
    {kPageOut, 1260, 1259, true},
    // archive: each direction's folder and sorting follow its box
    {kPageArchive, 1014, 1016, true},
    {kPageArchive, 1164, 1016, true},
    {kPageArchive, 1018, 1017, true},
    {kPageArchive, 1166, 1017, true},
    // log: the size limit counts only for "by size"
    {kPageLog, 1044, 1039, true},
    // certificates: offline work stops the revocation-list refresh
    {kPageCertificates, 1060, 1056, false},
    {kPageCertificates, 1057, 1056, false},
};

struct Hidden {
  int page;
  int32_t control;
};
// The extended-address file of the outgoing page (1262, 1296, 1196, 1295) stores nothing.
constexpr Hidden kHidden[] = {
    {kPageOut, 1029}, {kPageOut, 1262}, {kPageOut, 1296}, {kPageOut, 1196}, {kPageOut, 1295}};

}  // namespace

bool BoxChecked(const CRXDlgCommon &page, int32_t control) {
  const CheckBoxGroup *g = page.descriptor().boxes;
  for (int i = 0; g != nullptr && i < g->count; ++i)
    if (g->boxes[i].control == control) return page.values.boxes[size_t(i)];
  return false;
}

bool ControlEnabled(const CRXDlgCommon &page, int32_t control) {
  if (page.read_only()) return false;
  for (const Rule &r : kRules)
    if (r.page == page.page_index() && r.control == control)
      return BoxChecked(page, r.box) == r.when_checked;
  return true;
}

bool ControlHidden(int page_index, int32_t control) {
  for (const Hidden &h : kHidden)
    if (h.page == page_index && h.control == control) return true;
  return false;
}

}  // namespace tmrconf
