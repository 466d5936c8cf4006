// `CRXDlgCommon`: the model of one settings page. It holds what the page's table controls
// show (the view copies values to and from it), loads them from the configuration through
// the page table and saves the values the person changed.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/page_table.h"
#include "model/prompts.h"

class conf_file;

namespace tmrconf {

class CRxconfigDlg;

// kChanged writes what the person changed; kFirstRun also the values that were missing in
// the file when the page was loaded (their defaults).
enum class SaveMode { kChanged, kFirstRun };

// The values of the table controls of one page.
struct TableValues {
  std::vector<bool> boxes;         // one per box of the check-box group
  std::vector<std::string> edits;  // one per edit field, as the edit shows it
  std::vector<int> combos;         // the selected index per list, -1 for none
  bool operator==(const TableValues &) const = default;
};

// The number a kind-0 edit stands for: optional blanks and sign, then the leading digits
// (0 when there are none). False when it is negative or above max.
bool ParseEditNumber(const std::string &text, uint32_t max, uint32_t *value);

class CRXDlgCommon {
 public:
  CRXDlgCommon(int page_index, CRxconfigDlg &owner, Messages &messages);
  virtual ~CRXDlgCommon() = default;
  CRXDlgCommon(const CRXDlgCommon &) = delete;
  CRXDlgCommon &operator=(const CRXDlgCommon &) = delete;

  // Load: LoadFromTable on "TmrSmime". Run once when the page is made.
  virtual void Load();
  // Save: SaveToTable on "TmrSmime". False when something could not be written (the page
  // has said so to the person); the unsaved changes stay pending.
  virtual bool Save(SaveMode mode);
  // The message for a value the page cannot store, empty when every value can be stored.
  virtual std::string Validate() const;

  bool LoadFromTable(const char *section);
  bool SaveToTable(const char *section, SaveMode mode);

  void SetModified();
  void ClearModified();
  bool IsModified() const;
  void ShowAccessError(uint32_t code, const char *key);

  int page_index() const { return page_index_; }
  const PageDescriptor &descriptor() const { return kPageTable[page_index_]; }
  bool read_only() const { return read_only_; }
  // The table values differ from what was loaded or last written.
  bool HasChanges() const { return values != saved_; }

  TableValues values;  // what the controls show

 protected:
  // A page that adjusts what the table loaded takes the adjusted values as loaded.
  void ResetSaved() { saved_ = values; }
  const TableValues &saved() const { return saved_; }
  // The main configuration file, opened (a missing one is made); null when its path or the
  // file cannot be had, after the page has said so to the person.
  std::unique_ptr<conf_file> OpenMainFile();

  CRxconfigDlg &owner_;
  Messages &messages_;

 private:
  uint32_t FlagsToWrite(uint32_t current, bool *write) const;

  int page_index_;
  bool read_only_ = false;
  TableValues saved_;  // as loaded or last written
  // Keys that were missing at load and still hold their default.
  bool flags_defaulted_ = false;
  std::vector<bool> edit_defaulted_, combo_defaulted_;
};

}  // namespace tmrconf
