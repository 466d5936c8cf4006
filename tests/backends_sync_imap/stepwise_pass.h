#pragma once

#include <memory>
#include <string>

#include "backends/sess/imap_sync.h"
#include "sync_fixture.h"

// A pass of the folder begun as SyncFolderImap begins it (prepared, the folder selected),
// for tests that run its steps one by one; nullptr, with the failure recorded, when it cannot
// begin.
inline std::unique_ptr<imap_sync::sync_run> begin_pass(SMTPSess &sess, UserParams &user,
                                                       const CfgParams *cfg,
                                                       const std::string &path) {
  const smtpfolder *sf = nullptr;
  for (const auto &f : user.folders)
    if (f.localpath == path) sf = &f;
  if (sf == nullptr) {
    ADD_FAILURE() << "no synchronised folder " << path;
    return nullptr;
  }
  auto run = std::make_unique<imap_sync::sync_run>(sess, user, *sf, cfg);
  if (sync_store::prepare(sess, path, user.email, imap_sync::kFunction, run->pass) != 0 ||
      run->srv.select(false) != 0) {
    ADD_FAILURE() << "the pass of " << path << " did not begin";
    return nullptr;
  }
  return run;
}
