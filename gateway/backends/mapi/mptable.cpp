/*
 * Reads a MAPI table either whole or in batches, keeping one row set at a time. Both readers need
 * m_pTbl set beforehand and free the previous set before fetching, so pointers into earlier rows
 * die with the next read.
 */
#include "backends/mapi/mptable.h"

#include "backends/mapi/mp_record.h"

namespace mapiwrap {

mptable::mptable() { jlvl(1, "mptable C-tor"); }

mptable::~mptable() {
  jlvl(1, "mptable D-tor");
  free_rows();
  if (m_pTbl) m_pTbl->Release();
}

void mptable::free_rows() {
  if (rows) FreeProws(rows);
  // Clearing the pointer keeps the next read or the destructor from freeing the same set twice.
  rows = nullptr;
}

HRESULT mptable::GetAllRows(LPSPropTagArray columns, LPSRestriction restriction,
                            LPSSortOrderSet sort) {
  HRESULT hr = E_INVALIDARG;
  func_trace_ret trace("mptable::GetAllRows", 1, &hr);
  if (!m_pTbl) return hr;
  free_rows();
  hr = HrQueryAllRows(m_pTbl, columns, restriction, sort, 0, &rows);
  if (FAILED(hr)) {
    jlvl(1, "HrQueryAllRows: 0x%lX", hx(hr));
    mp_record(hr, "HrQueryAllRows", "mptable::GetAllRows");
    rows = nullptr;
  }
  return hr;
}

HRESULT mptable::SetColumns(LPSPropTagArray columns) {
  HRESULT hr = E_INVALIDARG;
  func_trace_ret trace("mptable::SetColumns", 2, &hr);
  if (!m_pTbl) return hr;
  hr = m_pTbl->SetColumns(columns, 0);
  if (FAILED(hr)) mp_record(hr, "m_pTbl->SetColumns", "mptable::SetColumns");
  return hr;
}

HRESULT mptable::GetRows() {
  HRESULT hr = E_INVALIDARG;
  func_trace_ret trace("mptable::GetRows", 256, &hr);
  if (!m_pTbl) return hr;
  free_rows();
  hr = m_pTbl->QueryRows(kBatch, 0, &rows);
  if (FAILED(hr)) {
    rows = nullptr;
    return mp_record(hr, "m_pTbl->QueryRows", "mptable::GetRows");
  }
  if (!rows) {
    mp_record(kStepFailed, "m_pTbl->QueryRows", "mptable::GetRows");
    return hr = kStepFailed;
  }
  // With full batches, 45 rows come as 20, 20 and 5, and the fourth call gives kEndOfTable, a
  // positive code that FAILED does not catch.
  if (rows->cRows == 0) hr = kEndOfTable;
  return hr;
}

}  // namespace mapiwrap
