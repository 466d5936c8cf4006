// Fixture of the MAPI session tests: a scratch folder with the main configuration file
// (profile "Main", type "EX"), a MAPIX_HOME holding the profile of FixtureHome plus public
// folders owned by Alice, MAPI initialised, and the session made, associated and set up.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "backends/mapi/mpinit.h"
#include "backends/mapisess/mapi_sess.h"
#include "core/cfg_params.h"
#include "core/process_globals.h"
#include "core/text/mailbox_names.h"
#include "helper/mapi_fixture_home.h"
#include "mapi/mapi_tags.h"
#include "mapi/provision.h"
#include "store/imap_store.h"
#include "support/scratch.h"
#include "zcom.h"

namespace mapisess_test {

inline void write_text(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Names of the files of a folder that end in suffix, sorted.
inline std::vector<std::string> files_ending(const std::string &folder, const std::string &suffix) {
  std::vector<std::string> out;
  if (!std::filesystem::is_directory(folder)) return out;
  for (const auto &e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// One [Message] value of a side file, or "" when absent.
inline std::string side_value(const std::string &path, const std::string &key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq);
    const size_t bar = k.find('|');
    if (bar != std::string::npos) k.resize(bar);
    if (k == key) return line.substr(eq + 1);
  }
  return "";
}

class MapiSessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratch.path();
    ASSERT_EQ(fx.make(dir + "/mapix"), S_OK);
    using namespace zv::mapi;
    ObjectId id;
    ASSERT_EQ(provision::create_store(fx.home, fx.profile, "windows-1251", "Public of Alice",
                                      provision::StoreKind::kPublic, &fx.alice, false, id),
              S_OK);
    ::setenv("MAPIX_HOME", fx.home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    std::snprintf(gw::g_confpath, sizeof gw::g_confpath, "%s/tmrdrq.cfg", dir.c_str());
    write_config(0, 0);
    write_text(dir + "/Main.cfg", "");
    init = std::make_unique<mapiwrap::mpinit>(MAPI_MULTITHREAD_NOTIFICATIONS);
    ASSERT_EQ(init->m_hr, S_OK);
    ZMSTACK_Clear(3);
  }
  void TearDown() override {
    sess.reset();
    clear_glelist();
    set_store_root("");
    ZMSTACK_Clear(3);
    cfg.reset();
    init.reset();
  }
  void write_config(uint32_t input_flags, uint32_t notify_flags, uint32_t output_flags = 0) {
    write_text(gw::g_confpath, "[Log]\nFileName=" + dir +
                                   "/log/\ndbglvl=0\n[Init]\n"
                                   "profile=Main\nprofile_type=EX\nroot_dir=" +
                                   dir +
                                   "/store\ntimeout=3\n"
                                   "[TmrSmime]\nInputMessageFlags|U=" +
                                   std::to_string(input_flags) +
                                   "\nOutputMessageFlags|U=" + std::to_string(output_flags) +
                                   "\nNotifyFlags|U=" + std::to_string(notify_flags) + "\n");
  }
  // The session made, associated, its folders set up and its users prepared.
  void start() {
    cfg = std::make_unique<CfgParams>();
    ASSERT_EQ(cfg->status, 0);
    set_store_root(cfg->users_folder);
    sess = std::make_unique<MAPISess>(cfg.get());
    ASSERT_EQ(sess->status, 0);
    ASSERT_EQ(sess->AssociateUsersWithStores(), 0u);
    ASSERT_EQ(sess->SyncFolders(), 0u);
    ASSERT_EQ(sess->PrepareUsers(), 0u);
  }
  std::string folder(const std::string &user, const std::string &path) const {
    return cfg->users_folder + user + "/" + path;
  }
  // The user's mirrored MAPI folder of a local path, or null.
  IMAPIFolder *store_folder(const std::string &user, const std::string &path) const {
    for (const auto &u : sess->users)
      for (const auto &f : u.folders)
        if (u.return_address == user && f.path == path) return f.folder;
    return nullptr;
  }

  zvtest::ScratchDir scratch;
  std::string dir;
  FixtureHome fx;
  std::unique_ptr<mapiwrap::mpinit> init;
  std::unique_ptr<CfgParams> cfg;
  std::unique_ptr<MAPISess> sess;
};

// Store helpers over the public interfaces.
// Saves a new message with subject and text body in folder; its entry id's bytes.
std::string put_message(IMAPIFolder *folder, const char *subject, const char *body);
// Subjects of the messages of folder, sorted ("" for one without subject).
std::vector<std::string> subjects(IMAPIFolder *folder);
// The fault file of the profile.
void write_faults(const FixtureHome &fx, const std::string &lines);

}  // namespace mapisess_test
