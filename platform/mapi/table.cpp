/*
 * Serves a fixed list of rows through a cursor and copies the chosen columns into MAPI buffers for
 * the caller. SetColumns decides what QueryRows returns, while SeekRow and QueryRows share the
 * cursor. QueryRows builds each row with row_values, which calls the loader only when a wanted
 * column is missing. FreeProws releases a row set, and HrQueryAllRows chains the table calls to
 * fetch everything at once.
 */
#include "mapi/table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mapi/mapi_api.h"

namespace zv::mapi {
namespace {

class Table final : public RefObject<IMAPITable> {
 public:
  // Without a loader every row starts as loaded, so row_values never calls the empty function
  // object.
  Table(CorePtr core, std::string name, std::vector<PropMap> rows, std::vector<ULONG> cols,
        RowLoader loader)
      : core_(std::move(core)),
        name_(std::move(name)),
        rows_(std::move(rows)),
        cols_(std::move(cols)),
        loaded_(rows_.size(), !loader),
        loader_(std::move(loader)) {}

  HRESULT SetColumns(LPSPropTagArray cols, ULONG) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMAPITable::SetColumns", name_);
    if (!cols || cols->cValues == 0) return E_INVALIDARG;
    cols_.assign(cols->aulPropTag, cols->aulPropTag + cols->cValues);
    return S_OK;
  }
  HRESULT QueryColumns(ULONG, LPSPropTagArray *out) override {
    MAPI_LOCK(core_);
    if (!out) return E_INVALIDARG;
    void *p = nullptr;
    // The array passes to the caller, who releases it with MAPIFreeBuffer.
    HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(cols_.size() + 1)), &p);
    if (hr != S_OK) return hr;
    auto *a = static_cast<SPropTagArray *>(p);
    a->cValues = static_cast<ULONG>(cols_.size());
    std::memcpy(a->aulPropTag, cols_.data(), cols_.size() * sizeof(ULONG));
    *out = a;
    return S_OK;
  }
  HRESULT GetRowCount(ULONG, ULONG *count) override {
    MAPI_LOCK(core_);
    if (!count) return E_INVALIDARG;
    *count = static_cast<ULONG>(rows_.size());
    return S_OK;
  }
  HRESULT SeekRow(ULONG bookmark, LONG n, LONG *sought) override {
    MAPI_LOCK(core_);
    // Positions are 64-bit so that from + n cannot overflow a LONG. With 10 rows and the cursor at
    // 8, a move of 5 from BOOKMARK_CURRENT gives 13, is cut to 10, and reports 2 in sought.
    int64_t from = 0;
    switch (bookmark) {
      case BOOKMARK_BEGINNING:
        break;
      case BOOKMARK_CURRENT:
        from = static_cast<int64_t>(cursor_);
        break;
      case BOOKMARK_END:
        from = static_cast<int64_t>(rows_.size());
        break;
      default:
        return MAPI_E_INVALID_BOOKMARK;
    }
    // A move past either end stops there; sought says how far it went.
    int64_t to = std::clamp<int64_t>(from + n, 0, static_cast<int64_t>(rows_.size()));
    if (sought) *sought = static_cast<LONG>(to - from);
    cursor_ = static_cast<size_t>(to);
    return S_OK;
  }
  HRESULT QueryRows(LONG count, ULONG flags, LPSRowSet *out) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMAPITable::QueryRows", name_);
    if (!out || count <= 0) return E_INVALIDARG;
    *out = nullptr;
    // With 10 rows, the cursor at 8 and count 5, n is 2. At the end n is 0 and the caller gets
    // S_OK with an empty set, which is how a reading loop knows to stop.
    size_t n = std::min<size_t>(static_cast<size_t>(count), rows_.size() - cursor_);
    void *p = nullptr;
    HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(CbNewSRowSet(n + 1)), &p);
    if (hr != S_OK) return hr;
    auto *set = static_cast<SRowSet *>(p);
    // cRows grows only after a row is complete, so on failure FreeProws frees exactly the rows
    // that were filled. The cursor has not moved by then, and the same rows can be asked for
    // again.
    set->cRows = 0;
    SPropTagArray *tags = make_tags();
    for (size_t k = 0; k < n; ++k) {
      SRow &row = set->aRow[k];
      hr = row_values(cursor_ + k, tags, row);
      if (FAILED(hr)) break;
      set->cRows++;
    }
    std::free(tags);
    if (FAILED(hr)) {
      FreeProws(set);
      return hr;
    }
    if (!(flags & TBL_NOADVANCE)) cursor_ += n;
    *out = set;
    return S_OK;
  }
  // A null restriction or sort order asks for nothing and succeeds; HrQueryAllRows relies on this
  // when it passes its own null arguments on.
  HRESULT Restrict(LPSRestriction res, ULONG) override { return res ? MAPI_E_NO_SUPPORT : S_OK; }
  HRESULT SortTable(LPSSortOrderSet sort, ULONG) override {
    return sort ? MAPI_E_NO_SUPPORT : S_OK;
  }

 private:
  // The copy comes from malloc, so QueryRows releases it with std::free and not with
  // MAPIFreeBuffer. One copy serves all rows of a call.
  SPropTagArray *make_tags() const {
    auto *t = static_cast<SPropTagArray *>(std::malloc(CbNewSPropTagArray(cols_.size() + 1)));
    t->cValues = static_cast<ULONG>(cols_.size());
    std::memcpy(t->aulPropTag, cols_.data(), cols_.size() * sizeof(ULONG));
    return t;
  }

  HRESULT row_values(size_t index, SPropTagArray *tags, SRow &row) {
    HRESULT load = S_OK;
    if (!loaded_[index] && needs_load(index)) {
      load = loader_(index, rows_[index]);
      // A failed load leaves the flag false, so the next read of this row tries the loader again.
      loaded_[index] = load == S_OK;
    }
    ULONG count = 0;
    LPSPropValue vals = nullptr;
    HRESULT hr = get_props(rows_[index], {}, tags, core_->profile.codepage, &count, &vals);
    if (FAILED(hr)) return hr;
    // A failed load does not fail the row: columns that have a value keep it, and those returned
    // as PT_ERROR carry the loader's error in place of their own code.
    for (ULONG c = 0; c < count && load != S_OK; ++c)
      if (PROP_TYPE(vals[c].ulPropTag) == PT_ERROR) vals[c].Value.err = load;
    row.ulAdrEntryPad = 0;
    row.cValues = count;
    row.lpProps = vals;
    return S_OK;
  }

  // Looks at the current columns only, so a row skipped now may still be loaded after SetColumns
  // asks for more.
  bool needs_load(size_t index) const {
    for (ULONG t : cols_)
      if (!find(rows_[index], t)) return true;
    return false;
  }

  // The order of these members matters: the constructor sizes loaded_ from rows_, and tests the
  // loader argument before loader_ moves it away.
  CorePtr core_;
  std::string name_;
  std::vector<PropMap> rows_;
  std::vector<ULONG> cols_;
  std::vector<bool> loaded_;
  RowLoader loader_;
  // Stays between 0 and rows_.size(); QueryRows subtracts it from the row count without a sign.
  size_t cursor_ = 0;
};

}  // namespace

IMAPITable *new_table(CorePtr core, std::string name, std::vector<PropMap> rows,
                      std::vector<ULONG> columns, RowLoader loader) {
  return new Table(std::move(core), std::move(name), std::move(rows), std::move(columns),
                   std::move(loader));
}

}  // namespace zv::mapi

using namespace zv::mapi;

extern "C" void FreeProws(LPSRowSet rows) {
  if (!rows) return;
  // The values of each row are a separate allocation, so they must go before the set that points
  // to them.
  for (ULONG k = 0; k < rows->cRows; ++k) MAPIFreeBuffer(rows->aRow[k].lpProps);
  MAPIFreeBuffer(rows);
}

extern "C" HRESULT HrQueryAllRows(LPMAPITABLE table, LPSPropTagArray cols, LPSRestriction res,
                                  LPSSortOrderSet sort, LONG maxRows, LPSRowSet *rows) {
  if (!table || !rows) return E_INVALIDARG;
  *rows = nullptr;
  HRESULT hr;
  if (cols && (hr = table->SetColumns(cols, 0)) != S_OK) return hr;
  if ((hr = table->Restrict(res, 0)) != S_OK) return hr;
  if ((hr = table->SortTable(sort, 0)) != S_OK) return hr;
  if ((hr = table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr)) != S_OK) return hr;
  ULONG count = 0;
  if ((hr = table->GetRowCount(0, &count)) != S_OK) return hr;
  // Too many rows is an error, not a shortened result; a maxRows of 0 or less sets no limit.
  if (maxRows > 0 && count > static_cast<ULONG>(maxRows)) return MAPI_E_TABLE_TOO_BIG;
  // QueryRows refuses a count of 0, so an empty table is asked for one row and gives a set with
  // cRows 0.
  return table->QueryRows(count ? static_cast<LONG>(count) : 1, 0, rows);
}
