// The page table: one PageDescriptor per settings page, in the order of the dialog's tree,
// with the groups of controls that map one-to-one onto configuration keys.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tmrconf {

struct CheckBox {
  uint32_t mask;
  int32_t control;
};

// One flags word shown as check boxes (or radio buttons); each box stands for its mask.
struct CheckBoxGroup {
  const CheckBox *boxes;
  int32_t count;
  const char *key;
  uint32_t def;
  bool radio;  // radio buttons: the word holds the one value of the chosen button
};

enum EditKind : int16_t {
  kEditNumber = 0,     // unsigned number shown as a signed decimal
  kEditText = 1,       // text, 260-byte buffer
  kEditPath = 2,       // folder path, 259-byte buffer
  kEditProtected = 3,  // protected text, 260-byte buffer, no default
};

struct EditField {
  const char *key;
  int32_t control;
  int16_t kind;
  // The default text; for a path with in_data_folder, relative to the program-data folder.
  const char *def;
  bool in_data_folder;
  uint32_t max;  // the largest number a kind-0 field accepts
};

struct EditList {
  const EditField *fields;
  int32_t count;
};

struct ComboField {
  const char *key;
  int32_t control;
  int16_t def;
  const char *const *items;  // the list's items; the key holds the selected index
  int32_t item_count;
};

struct ComboList {
  const ComboField *fields;
  int32_t count;
};

struct PageDescriptor {
  const char *title;
  uint8_t level;  // 1 = a root item; a greater level makes the item a child
  const CheckBoxGroup *boxes;
  const EditList *edits;
  const ComboList *combos;
  int32_t image;
  int32_t selected_image;
};

constexpr int kPageCount = 9;
enum PageIndex {
  kPageRoot = 0,
  kPageAccounts = 1,
  kPageIn = 2,
  kPageOut = 3,
  kPageArchive = 4,
  kPageReceipts = 5,
  kPageLog = 6,
  kPageCertificates = 7,
  kPageAdvanced = 8,
};

extern const PageDescriptor kPageTable[kPageCount];

// The parent of each record's tree item: the index of the parent record, -1 for the root.
// For level 1 the root; for a level above the previous record's, the previous record; else
// the parent of the nearest earlier record of the same level, or the previous record.
void TreeParents(const PageDescriptor *table, int count, int *parents);

}  // namespace tmrconf
