// mptable: a MAPI table and the rows last read from it, both owned. The user of the wrapper
// obtains the table (GetHierarchyTable, GetAttachmentTable, ...) and stores it in m_pTbl.
#pragma once
#include "mapi/mapi_api.h"

namespace mapiwrap {

class mptable {
 public:
  // Rows per GetRows batch.
  static constexpr LONG kBatch = 20;

  mptable();
  ~mptable();
  mptable(const mptable &) = delete;
  mptable &operator=(const mptable &) = delete;

  // Every row of the table (no row limit) into rows.
  HRESULT GetAllRows(LPSPropTagArray columns, LPSRestriction restriction, LPSSortOrderSet sort);
  HRESULT SetColumns(LPSPropTagArray columns);
  // The next batch of up to 20 rows; 1168 when the batch is empty (end of the table).
  HRESULT GetRows();

  IMAPITable *m_pTbl = nullptr;
  LPSRowSet rows = nullptr;

 private:
  void free_rows();
};

}  // namespace mapiwrap
