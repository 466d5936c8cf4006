// Fault injection for tests: the file "faults" in the profile folder holds lines
//   <method> <object> <n> <hresult>
// e.g. "IMAPIFolder::CreateMessage Inbox 2 0x80040115": the second call of that method on an
// object of that name fails with that result. "*" as object matches every object. Lines
// starting with "#" and empty lines are skipped; a malformed line makes the logon fail.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "mapi/mapi_defs.h"

namespace zv::mapi {

struct FaultRule {
  std::string method;
  std::string object;
  ULONG nth = 0;
  HRESULT result = S_OK;
  ULONG calls = 0;  // matching calls seen so far
};

// MAPI_E_CORRUPT_DATA for a malformed line.
HRESULT parse_fault_rules(std::string_view text, std::vector<FaultRule> &out);

// Counts the call against every matching rule; the result of the rule whose n-th call this
// is, else S_OK.
HRESULT next_fault(std::vector<FaultRule> &rules, std::string_view method, std::string_view object);

}  // namespace zv::mapi
