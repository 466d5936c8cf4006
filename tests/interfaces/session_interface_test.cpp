// The abstract session: callers reach SMTPSess and MAPISess only through its virtual slots,
// in the order deleting destructor, SyncFolders, SyncFolder, PrepareUsers, Submit.
#include "session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace {

static_assert(std::is_abstract_v<CSession>);
static_assert(std::has_virtual_destructor_v<CSession>);
static_assert(std::is_same_v<decltype(CSession::status), int32_t>);

// Under the Itanium C++ ABI a pointer to a virtual member holds 1 + the byte offset of its
// slot from the vtable's address point. The destructor's two entries (complete and deleting)
// come first, so the four operations sit in slots 2 to 5.
template <typename F>
std::ptrdiff_t slot_of(F member) {
  struct Repr { std::ptrdiff_t ptr, adj; } repr;
  static_assert(sizeof(member) == sizeof(repr));
  std::memcpy(&repr, &member, sizeof repr);
  EXPECT_EQ(repr.ptr & 1, 1) << "not a virtual member";
  return (repr.ptr - 1) / std::ptrdiff_t(sizeof(void *));
}

TEST(SessionInterface, VirtualSlotOrder) {
  EXPECT_EQ(slot_of(&CSession::SyncFolders), 2);
  EXPECT_EQ(slot_of(&CSession::SyncFolder), 3);
  EXPECT_EQ(slot_of(&CSession::PrepareUsers), 4);
  EXPECT_EQ(slot_of(&CSession::Submit), 5);
}

// A session implementation is called through the base; deleting it through the base runs the
// derived destructor.
class RecordingSession : public CSession {
 public:
  RecordingSession(std::vector<std::string> &log) : CSession(nullptr), log_(log) {}
  ~RecordingSession() override { log_.push_back("dtor"); }
  uint32_t SyncFolders() override { log_.push_back("SyncFolders"); return 0; }
  uint32_t SyncFolder(const std::string &folder) override {
    log_.push_back("SyncFolder " + folder);
    return 1168;
  }
  uint32_t PrepareUsers() override { log_.push_back("PrepareUsers"); return 0; }
  uint32_t Submit() override { log_.push_back("Submit"); return 0xE06C0003u; }

 private:
  std::vector<std::string> &log_;
};

TEST(SessionInterface, CallsGoThroughTheBase) {
  std::vector<std::string> log;
  CSession *session = new RecordingSession(log);
  EXPECT_EQ(session->status, 0);
  EXPECT_EQ(session->cfg, nullptr);
  EXPECT_EQ(session->SyncFolders(), 0u);
  EXPECT_EQ(session->SyncFolder("users/a@b/INBOX"), 1168u);
  EXPECT_EQ(session->PrepareUsers(), 0u);
  EXPECT_EQ(session->Submit(), 0xE06C0003u);
  delete session;
  EXPECT_EQ(log, (std::vector<std::string>{"SyncFolders", "SyncFolder users/a@b/INBOX",
                                           "PrepareUsers", "Submit", "dtor"}));
}

}  // namespace
