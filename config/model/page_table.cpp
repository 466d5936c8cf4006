// The nine records of the settings pages.
#include "model/page_table.h"

#include "model/texts.h"

namespace tmrconf {
namespace {

// Allows the full 32-bit range; ParseEditNumber still refuses 4294967296 and above.
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
// MaxFileSize is stored in bytes (the page shows KB): a larger page value would not fit.
constexpr uint32_t kMaxFileSizeKb = 0xFFFFFFFFu >> 10;

const CheckBox kInBoxes[] = {{0x1, 1006},  {0x2, 1009},  {0x4, 1007},  {0x8, 1008},
                             {0x10, 1166}, {0x20, 1010}, {0x80, 1183}, {0x1000, 1232}};
const CheckBox kOutBoxes[] = {{0x1, 1022},    {0x2, 1026},    {0x4, 1013},  {0x8, 1023},
                              {0x10, 1025},   {0x20, 1027},   {0x80, 1029}, {0x800, 1184},
                              {0x8000, 1259}, {0x10000, 1260}};
const CheckBox kArchiveBoxes[] = {{0x1, 1016}, {0x2, 1017}};
const CheckBox kNotifyBoxes[] = {{0x1, 1029}, {0x2, 1030}, {0x4, 1261}, {0x8, 1264}, {0x20, 1265}};
// For radio buttons the masks are whole values, not bits to combine: 0x4 means daily, and a stored
// 0x3 stands for none of the buttons.
const CheckBox kPeriodRadios[] = {{0x1, 1078}, {0x2, 1039}, {0x4, 1070}, {0x8, 1041}};
const CheckBox kCertBoxes[] = {{0x1, 1106}, {0x2, 1055}, {0x4, 1056}, {0x8, 1057}};

// The counts in these groups and in the lists below are written by hand and must equal the array
// lengths, because loops such as BoxChecked run up to them.
const CheckBoxGroup kInGroup{kInBoxes, 8, "InputMessageFlags", 0x1000, false};
// 0x8820 is 0x8000 + 0x800 + 0x20, so 1259, 1184 and 1027 are checked by default.
const CheckBoxGroup kOutGroup{kOutBoxes, 10, "OutputMessageFlags", 0x8820, false};
const CheckBoxGroup kArchiveGroup{kArchiveBoxes, 2, "ArchiveFlags", 0, false};
const CheckBoxGroup kNotifyGroup{kNotifyBoxes, 5, "NotifyFlags", 0x21, false};
const CheckBoxGroup kPeriodGroup{kPeriodRadios, 4, "Update period", 1, true};
const CheckBoxGroup kCertGroup{kCertBoxes, 4, "CertificateFlags", 0xB, false};

const EditField kInEdits[] = {{"SaveProcessedPath", 1167, kEditPath, "Results/", true, 0}};
const EditField kArchiveEdits[] = {{"ArchivePathIn", 1018, kEditPath, "Archive/In/", true, 0},
                                   {"ArchivePathOut", 1014, kEditPath, "Archive/Out/", true, 0}};
// The position here is also the index into values.edits. The last number matters only for
// kEditNumber; Validate skips paths, so their 0 is no limit.
const EditField kLogEdits[] = {
    {"Filename", 1031, kEditPath, "Log/", true, 0},
    {"Maximum file size", 1044, kEditNumber, "512", false, kMaxFileSizeKb},
    {"DeleteFilePeriod", 1032, kEditNumber, "30", false, kNoLimit}};
const EditField kCertEdits[] = {{"TimeCheckCrl", 1060, kEditNumber, "24", false, kNoLimit}};

const EditList kInEditList{kInEdits, 1};
const EditList kArchiveEditList{kArchiveEdits, 2};
const EditList kLogEditList{kLogEdits, 3};
const EditList kCertEditList{kCertEdits, 1};

const ComboField kInCombos[] = {{"InSaveType", 1172, 0, text::kInSaveTypes, 3},
                                {"InProcessedSort", 1170, 0, text::kSortModes, 4}};
const ComboField kArchiveCombos[] = {{"ArchiveInSort", 1166, 0, text::kSortModes, 4},
                                     {"ArchiveOutSort", 1164, 0, text::kSortModes, 4}};
const ComboList kInComboList{kInCombos, 2};
const ComboList kArchiveComboList{kArchiveCombos, 2};

}  // namespace

// The records must stay in PageIndex order, since descriptor() and MakePage use the index
// directly. Image numbers do not follow that order: the outgoing page has 4 and the archive page
// 3.
const PageDescriptor kPageTable[kPageCount] = {
    {text::kPageTitles[0], 1, nullptr, nullptr, nullptr, 0, 0},
    {text::kPageTitles[1], 2, nullptr, nullptr, nullptr, 1, 1},
    {text::kPageTitles[2], 2, &kInGroup, &kInEditList, &kInComboList, 2, 2},
    {text::kPageTitles[3], 2, &kOutGroup, nullptr, nullptr, 4, 4},
    {text::kPageTitles[4], 2, &kArchiveGroup, &kArchiveEditList, &kArchiveComboList, 3, 3},
    {text::kPageTitles[5], 2, &kNotifyGroup, nullptr, nullptr, 5, 5},
    {text::kPageTitles[6], 2, &kPeriodGroup, &kLogEditList, nullptr, 6, 6},
    {text::kPageTitles[7], 2, &kCertGroup, &kCertEditList, nullptr, 7, 7},
    {text::kPageTitles[8], 2, nullptr, nullptr, nullptr, 8, 8},
};

void TreeParents(const PageDescriptor *table, int count, int *parents) {
  for (int i = 0; i < count; ++i) {
    // The test for i == 0 also keeps the next branch from reading before the table when the first
    // record has a level above 1.
    if (table[i].level <= 1 || i == 0) {
      parents[i] = -1;
    } else if (table[i].level > table[i - 1].level) {
      parents[i] = i - 1;
    } else {
      // Stays in force when no earlier record has this level: levels 1, 3, 2 make record 1 the
      // parent of record 2.
      parents[i] = i - 1;
      // Relies on the parents of earlier records being filled already. With levels 1, 2, 3, 2 the
      // last record skips record 2, meets record 1 and takes its parent, 0.
      for (int j = i - 1; j >= 1; --j) {
        if (table[j].level == table[i].level) {
          parents[i] = parents[j];
          break;
        }
      }
    }
  }
}

}  // namespace tmrconf
