// What every object of one logon shares: the profile, its code page, the fault rules, and
// the session lock that serialises every call on the objects of this logon (one thread at a
// time per session; other logons and other processes are kept apart by the store locks and
// atomic file writes).
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mapi/fault_rules.h"
#include "mapi/store_docs.h"

namespace zv::mapi {

struct SessionCore {
  std::recursive_mutex mu;
  std::string home;
  ObjectId profile_id{};
  ProfileDoc profile;
  std::vector<FaultRule> faults;

  std::string profile_dir() const;
  // The injected result for this call, or S_OK.
  HRESULT fault(std::string_view method, std::string_view object) {
    return faults.empty() ? S_OK : next_fault(faults, method, object);
  }
};
using CorePtr = std::shared_ptr<SessionCore>;

// One open store as its objects see it.
struct StoreCtx {
  CorePtr core;
  ObjectId id{};
  std::string dir;
  std::string name;  // display name, for fault rules
};
using StorePtr = std::shared_ptr<StoreCtx>;

#define MAPI_LOCK(core) std::lock_guard<std::recursive_mutex> mapi_lock_((core)->mu)
#define MAPI_FAULT(core, method, object)                   \
  do {                                                     \
    HRESULT fault_hr_ = (core)->fault((method), (object)); \
    if (fault_hr_ != S_OK) return fault_hr_;               \
  } while (0)

}  // namespace zv::mapi
