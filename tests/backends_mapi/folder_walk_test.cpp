// The mpfolder walk over real store folders: special-folder names of roots, the unnamed
// depth of the public-folders root, and failures part-way.
#include <memory>

#include "backends/mapi/mpfolder.h"
#include "backends/mapi/mplogon.h"
#include "wrap_fixture.h"

using namespace mapiwrap;

namespace {

// Builds small folder trees below special folders of a real store and lets the mpfolder
// constructor walk them, appending a copy of each named folder to the caller's list. The tests
// compare path and depth in walk order, then the status and the recorded steps. Folders from
// open() and child() belong to the fixture, which releases them in drop(); relogon() calls drop()
// first, so the tests carry entry IDs, not folder pointers, across a logon.
const char kSentRu[] = "\xCE\xF2\xEF\xF0\xE0\xE2\xEB\xE5\xED\xED\xFB\xE5";  // windows-1251
const char kInboxRu[] = "\xC2\xF5\xEE\xE4\xFF\xF9\xE8\xE5";

struct Listed {
  std::string path;
  ULONG depth;
  bool operator==(const Listed &o) const { return path == o.path && depth == o.depth; }
};
std::ostream &operator<<(std::ostream &os, const Listed &l) {
  return os << l.path << "@" << l.depth;
}

class MpFolderWalk : public MpWrapTest {
 protected:
  void SetUp() override {
    MpWrapTest::SetUp();
    relogon();
  }
  void TearDown() override {
    drop();
    MpWrapTest::TearDown();
  }
  // Folders go before their store and the store before the session. The pointers are reset, so a
  // second call, as from relogon() and later TearDown(), releases nothing twice.
  void drop() {
    for (auto *f : made) f->Release();
    made.clear();
    if (store) store->Release();
    store = nullptr;
    logon.reset();
  }
  // A new logon, so that a fault file written since is read.
  void relogon(const char *store_name = "Mailbox - Alice") {
    drop();
    logon = std::make_unique<mplogon>("Main", nullptr);
    ASSERT_EQ(logon->status(), S_OK);
    ASSERT_EQ(open_store_by_name(logon->m_pSess, store_name, &store), S_OK);
  }
  // The entry ID held by the store property tag.
  std::string store_eid(ULONG tag) {
    SizedSPropTagArray(1, tags) = {1, {tag}};
    ULONG n = 0;
    LPSPropValue v = nullptr;
    EXPECT_EQ(store->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, &v), S_OK);
    // Copied with its length, since an entry ID may contain zero bytes, and before MAPIFreeBuffer
    // ends the life of the property.
    std::string e(reinterpret_cast<char *>(v[0].Value.bin.lpb), v[0].Value.bin.cb);
    MAPIFreeBuffer(v);
    return e;
  }
  IMAPIFolder *open(const std::string &eid) {
    IUnknown *u = nullptr;
    ULONG type = 0;
    EXPECT_EQ(store->OpenEntry(static_cast<ULONG>(eid.size()), (LPENTRYID)eid.data(), nullptr,
                               MAPI_BEST_ACCESS, &type, &u),
              S_OK);
    // The fixture takes over the reference; a test that released the folder itself would release
    // it twice.
    made.push_back(static_cast<IMAPIFolder *>(u));
    return made.back();
  }
  IMAPIFolder *child(IMAPIFolder *parent, const char *name) {
    IMAPIFolder *f = nullptr;
    // With flags 0 an existing folder of the same name is an error rather than being opened, so
    // the tests start from a folder they really made.
    EXPECT_EQ(parent->CreateFolder(1, const_cast<char *>(name), nullptr, nullptr, 0, &f), S_OK);
    made.push_back(f);
    return f;
  }
  // The result points into eid without copying, so the string must outlive its use.
  static SBinary bin(const std::string &eid) {
    return SBinary{static_cast<ULONG>(eid.size()),
                   reinterpret_cast<LPBYTE>(const_cast<char *>(eid.data()))};
  }
  // Besides reducing the entries to path and depth, this checks that each one holds a folder and a
  // store and has no local folder.
  static std::vector<Listed> listed(const std::vector<mpfolder> &list) {
    std::vector<Listed> out;
    for (const auto &f : list) {
      EXPECT_NE(f.folder, nullptr);
      EXPECT_NE(f.store, nullptr);
      EXPECT_TRUE(f.local_folder.empty());
      out.push_back({f.path, f.depth});
    }
    return out;
  }

  std::unique_ptr<mplogon> logon;
  IMsgStore *store = nullptr;
  std::vector<IMAPIFolder *> made;
};

TEST_F(MpFolderWalk, RootGetsItsSpecialNameAndDescendantsKeepTheirDisplayNames) {
  const std::string sent_eid = store_eid(PR_IPM_SENTMAIL_ENTRYID);
  IMAPIFolder *sent = open(sent_eid);
  // The display name is changed to Russian, so the path "Sent" can come just from the folder's
  // role in the store.
  ASSERT_EQ(set_text(sent, PR_DISPLAY_NAME_A, kSentRu), S_OK);
  IMAPIFolder *a = child(sent, "A");
  // Below the root the name stays "Inbox"; the special name INBOX is for the root of a walk.
  child(a, "Inbox");
  child(sent, kInboxRu);
  std::vector<mpfolder> list;
  {
    mpfolder root(store, bin(sent_eid), nullptr, &list);
    EXPECT_EQ(root.status(), S_OK);
    EXPECT_EQ(root.path, "Sent");
  }
  EXPECT_EQ(
      listed(list),
      (std::vector<Listed>{
          {"Sent", 1}, {"Sent/A", 2}, {"Sent/A/Inbox", 3}, {std::string("Sent/") + kInboxRu, 2}}));
  // The listed copies hold their own folders, usable after the walk's objects are gone.
  EXPECT_EQ(get_text(list[1].folder, PR_DISPLAY_NAME_A), "A");
  // Clearing the first list destroys its entries, so the copies work afterwards only if copying
  // takes a reference of its own.
  std::vector<mpfolder> copies = list;
  list.clear();
  EXPECT_EQ(get_text(copies[2].folder, PR_DISPLAY_NAME_A), "Inbox");
  EXPECT_TRUE(entries().empty());

  // The receive folder named "Inbox" walks as INBOX; no list is fine.
  ULONG cb = 0;
  LPENTRYID eid = nullptr;
  ASSERT_EQ(store->GetReceiveFolder(nullptr, 0, &cb, &eid, nullptr), S_OK);
  mpfolder inbox(store, SBinary{cb, reinterpret_cast<LPBYTE>(eid)}, nullptr, nullptr);
  // The ID is needed during construction alone; status and path are read after it is freed.
  MAPIFreeBuffer(eid);
  EXPECT_EQ(inbox.status(), S_OK);
  EXPECT_EQ(inbox.path, "INBOX");
}

TEST_F(MpFolderWalk, UnnamedDepthOneHidesThePublicRootAndNamesItsChildrenAlone) {
  relogon("Public Folders");
  const std::string top = store_eid(PR_IPM_SUBTREE_ENTRYID);
  IMAPIFolder *root = open(top);
  IMAPIFolder *team = child(root, "Team");
  child(team, "Plans");
  child(root, "News");
  std::vector<mpfolder> list;
  // The last argument is the depth that stays unnamed. The root at depth 1 gets an empty path and
  // no list entry, but still counts, so its children start at depth 2 as "Team", without a leading
  // slash.
  mpfolder pub(store, bin(top), nullptr, &list, 1);
  EXPECT_EQ(pub.status(), S_OK);
  EXPECT_EQ(pub.path, "");
  EXPECT_EQ(listed(list), (std::vector<Listed>{{"Team", 2}, {"Team/Plans", 3}, {"News", 2}}));
}

TEST_F(MpFolderWalk, SubfolderWithoutDisplayNameEndsTheWalkKeepingWhatWasListed) {
  const std::string deleted_eid = store_eid(PR_IPM_WASTEBASKET_ENTRYID);
  IMAPIFolder *deleted = open(deleted_eid);
  child(child(deleted, "A"), "A1");
  IMAPIFolder *b = child(deleted, "B");
  child(deleted, "C");
  SizedSPropTagArray(1, name) = {1, {PR_DISPLAY_NAME_A}};
  // B now has no name, while A with its child comes before it and C after it.
  ASSERT_EQ(b->DeleteProps(reinterpret_cast<LPSPropTagArray>(&name), nullptr), S_OK);
  std::vector<mpfolder> list;
  mpfolder root(store, bin(deleted_eid), nullptr, &list);
  EXPECT_EQ(root.status(), static_cast<HRESULT>(0xE0640002));
  // The walk goes depth first, so A and A/A1 are listed before B stops it. C is not reached, and
  // the entries made so far stay in the list.
  EXPECT_EQ(listed(list),
            (std::vector<Listed>{{"Deleted", 1}, {"Deleted/A", 2}, {"Deleted/A/A1", 3}}));
  // GetProps puts the tag with type PT_ERROR in place of a missing property, and that tag is
  // recorded as the code. The second entry comes from the parent's constructor, whose walk of the
  // subfolder failed.
  EXPECT_EQ(entries(),
            (std::vector<std::string>{entry(PROP_TAG(PT_ERROR, PROP_ID(PR_DISPLAY_NAME_A)),
                                            "it->pMDB->GetProps:wrong tag", "mpfolder C-tor"),
                                      entry(0xE0640002, "mpfolder C-tor", "mpfolder C-tor")}));
}

TEST_F(MpFolderWalk, FailedCallsBelowTheRootEndTheWalkWithTheirSteps) {
  const std::string deleted_eid = store_eid(PR_IPM_WASTEBASKET_ENTRYID);
  IMAPIFolder *deleted = open(deleted_eid);
  child(deleted, "A");
  child(deleted, "B");
  // Each fault hits the first such call on its folder. The first walk ends at A, so the fault for
  // B is still unused when the second walk gets past A.
  write_faults(
      "IMAPIFolder::GetHierarchyTable A 1 0x80040115\n"
      "IMAPIFolder::GetProps B 1 0x8007000E\n");
  relogon();
  std::vector<mpfolder> list;
  {
    mpfolder root(store, bin(deleted_eid), nullptr, &list);
    EXPECT_EQ(root.status(), static_cast<HRESULT>(0x80040115));
  }
  // A is listed although its subfolders could not be read: a folder enters the list before its
  // table is opened.
  EXPECT_EQ(listed(list), (std::vector<Listed>{{"Deleted", 1}, {"Deleted/A", 2}}));
  {
    list.clear();
    mpfolder again(store, bin(deleted_eid), nullptr, &list);
    EXPECT_EQ(again.status(), static_cast<HRESULT>(0x8007000E));
  }
  // An ID of the right length that matches no folder, so the failure comes from OpenEntry.
  const std::string bogus(deleted_eid.size(), '\x7F');
  mpfolder missing(store, bin(bogus), nullptr, &list);
  EXPECT_EQ(missing.status(), static_cast<HRESULT>(0xE0640002));
  mpfolder orphan(nullptr, bin(deleted_eid), nullptr, &list);
  EXPECT_EQ(orphan.status(), static_cast<HRESULT>(0xE0640002));
  const std::vector<std::string> got = entries();
  // Two entries for each walk that failed below its root, one for the unknown ID and one for the
  // null store: 2 + 2 + 1 + 1.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], entry(0x80040115, "GetHierarchyTable", "mpfolder C-tor"));
  EXPECT_EQ(got[1], entry(0x80040115, "mpfolder C-tor", "mpfolder C-tor"));
  EXPECT_EQ(got[2], entry(0x8007000E, "pFolder->GetProps", "mpfolder C-tor"));
  EXPECT_EQ(got[3], entry(0x8007000E, "mpfolder C-tor", "mpfolder C-tor"));
  EXPECT_NE(got[4].find("pMDB->OpenEntry"), std::string::npos) << got[4];
  // The null store is recorded as E_INVALIDARG (0x80070057), although status() gives 0xE0640002.
  EXPECT_EQ(got[5], entry(0x80070057, "pMDB->OpenEntry", "mpfolder C-tor"));
}

}  // namespace
