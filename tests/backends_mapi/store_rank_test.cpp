// The profile's message stores: ranking of candidate stores for one address, and the store
// walk over a real profile (owners' addresses, store kinds, an owner without SMTP address).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/mapi/mapi_users.h"
#include "backends/mapi/mplogon.h"
#include "backends/mapi/mpstore.h"
#include "mapi/mapi_tags.h"
#include "wrap_fixture.h"

using mapiwrap::CompareStoreEntries;
using mapiwrap::mpstore;
using mapiwrap::MsgStoreEntry;

namespace {

MsgStoreEntry make(const char *name, const char *user, const char *owner, ULONG type, uint16_t def,
                   const char *address = "a@x") {
  MsgStoreEntry e;
  e.store_name = name;
  e.user_name = user;
  e.owner_name = owner;
  e.type = type;
  e.default_flag = def;
  e.return_address = address;
  return e;
}

// The texts of the 0xE0640002 entries of error stack 1 (information lines left out).
std::vector<std::string> step_entries() {
  int32_t count = 0;
  ErrorEntry *e = nullptr;
  std::vector<std::string> out;
  if (ZMSTACK_Read(ZMSTACK_LOG, &count, &e, nullptr, nullptr) != 0) return out;
  for (int32_t k = 0; k < count; ++k)
    if (e[k].code == ZE_STEP_FAILED) out.push_back(e[k].text ? e[k].text : "");
  return out;
}

struct RankCase {
  const char *what;
  MsgStoreEntry a, b;
  int a_vs_b;  // CompareStoreEntries(a, b)
};

}  // namespace

TEST(StoreRanking, EachRuleDecidesWhateverTheTableOrder) {
  const std::vector<RankCase> cases = {
      {"owner name beats none", make("A", "U", "O", 2, 0), make("B", "U", "", 0, 1), 1},
      {"user equal to owner beats differing names", make("A", "X", "O", 2, 0),
       make("B", "O", "O", 2, 0), -1},
      {"mailbox store beats additional mailbox", make("A", "O", "O", 2, 1),
       make("B", "O", "O", 0, 0), -1},
      {"default store beats non-default", make("A", "O", "O", 0, 1), make("B", "O", "O", 0, 0xFFFF),
       1},
      {"missing default flag is no default", make("A", "O", "O", 0, 0xFFFF),
       make("B", "O", "O", 0, 0), 0},
      {"equal in every rule", make("A", "O", "O", 0, 1), make("B", "O", "O", 0, 1), 0},
  };
  for (const RankCase &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CompareStoreEntries(c.a, c.b), c.a_vs_b);
    EXPECT_EQ(CompareStoreEntries(c.b, c.a), -c.a_vs_b);
    // Both table orders: the higher-ranked entry wins; a tie keeps the earlier one.
    for (int order = 0; order < 2; ++order) {
      mpstore stores(nullptr);
      stores.entries =
          order == 0 ? std::vector<MsgStoreEntry>{c.a, c.b} : std::vector<MsgStoreEntry>{c.b, c.a};
      const MsgStoreEntry *best = stores.FindBestMDB("a@x");
      ASSERT_NE(best, nullptr);
      const std::string expected = c.a_vs_b > 0   ? "A"
                                   : c.a_vs_b < 0 ? "B"
                                                  : stores.entries[0].store_name;
      EXPECT_EQ(best->store_name, expected) << "order " << order;
    }
  }
}

TEST(StoreRanking, CandidatesAreTheExactAddressAndTheRightKind) {
  mpstore stores(nullptr);
  EXPECT_EQ(stores.status, E_INVALIDARG);
  stores.entries = {make("PF", "O", "O", mapiwrap::kPublicStore, 0, "pf@x"),
                    make("Mine", "O", "O", mapiwrap::kMailboxStore, 1, "me@x"),
                    make("PF2", "O", "O", mapiwrap::kPublicStore, 0, "me@x"),
                    make("Delegate", "O", "O", mapiwrap::kAdditionalStore, 0, "boss@x")};
  EXPECT_EQ(stores.FindBestMDB("pf@x"), nullptr);  // only a public-folders store carries it
  EXPECT_EQ(stores.FindBestPFDB("pf@x")->store_name, "PF");
  EXPECT_EQ(stores.FindBestMDB("me@x")->store_name, "Mine");
  EXPECT_EQ(stores.FindBestPFDB("me@x")->store_name, "PF2");
  EXPECT_EQ(stores.FindBestMDB("boss@x")->store_name, "Delegate");
  EXPECT_EQ(stores.FindBestPFDB("boss@x"), nullptr);
  EXPECT_EQ(stores.FindBestMDB("Me@x"), nullptr);  // letter case counts
  EXPECT_EQ(stores.FindBestMDB("me@x "), nullptr);
}

// A profile of its own: Alice's mailbox (default) with her public folders, Bob's mailbox as
// an additional one, Carol's mailbox whose owner has only an Exchange address.
class MpStoreWalk : public MpWrapTest {
 protected:
  void SetUp() override {
    MpWrapTest::SetUp();
    using namespace zv::mapi;
    const std::string cp = "windows-1251";
    ObjectId carol, id;
    ASSERT_EQ(
        provision::add_user(fx.home, cp, "Carol", "", {"X400:c=RU;s=Carol", "EX:/o=Org/cn=carol"},
                            "/o=Org/cn=carol", carol),
        S_OK);
    ASSERT_EQ(provision::create_store(fx.home, fx.profile, cp, "Mailbox - Carol",
                                      provision::StoreKind::kMailbox, &carol, false, id),
              S_OK);
    ASSERT_EQ(provision::create_store(fx.home, fx.profile, cp, "Bob as delegate",
                                      provision::StoreKind::kDelegate, &fx.bob, false, id),
              S_OK);
    ASSERT_EQ(provision::create_store(fx.home, fx.profile, cp, "Public of Alice",
                                      provision::StoreKind::kPublic, &fx.alice, false, id),
              S_OK);
    ZMSTACK_Clear(3);
  }
};

TEST_F(MpStoreWalk, OwnersAddressesAndKindsAndAnOwnerWithoutSmtpIsLeftOut) {
  mapiwrap::mplogon logon("Main", nullptr);
  ASSERT_EQ(logon.status(), S_OK);
  mpstore stores(logon.m_pSess);
  EXPECT_EQ(stores.status, S_OK);
  std::vector<std::string> names;
  for (const MsgStoreEntry &e : stores.entries) names.push_back(e.store_name);
  // The fixture's public store has no owner; Carol's has no SMTP address.
  EXPECT_EQ(names, (std::vector<std::string>{"Mailbox - Alice", "Mailbox - Bob", "Bob as delegate",
                                             "Public of Alice"}));

  const MsgStoreEntry *alice = stores.FindBestMDB("alice@test.local");
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(alice->store_name, "Mailbox - Alice");
  EXPECT_EQ(alice->default_flag, 1);
  EXPECT_EQ(alice->owner_name, "Alice Smith");
  EXPECT_EQ(alice->exchange_address, "/o=Org/cn=alice");
  EXPECT_EQ(alice->additional_addresses, std::vector<std::string>{"a.smith@test.local"});
  ASSERT_NE(stores.FindBestPFDB("alice@test.local"), nullptr);
  EXPECT_EQ(stores.FindBestPFDB("alice@test.local")->store_name, "Public of Alice");
  // Bob's own mailbox ranks above the additional one of the same address.
  ASSERT_NE(stores.FindBestMDB("bob@test.local"), nullptr);
  EXPECT_EQ(stores.FindBestMDB("bob@test.local")->store_name, "Mailbox - Bob");
  EXPECT_EQ(stores.FindBestPFDB("bob@test.local"), nullptr);

  // The left-out store is named in the event log (stack 1), as an information line.
  int32_t count = 0;
  ErrorEntry *e = nullptr;
  ASSERT_EQ(ZMSTACK_Read(ZMSTACK_LOG, &count, &e, nullptr, nullptr), 0u);
  bool logged = false;
  for (int32_t k = 0; k < count; ++k)
    if (e[k].code == ZI_INFO_TEXT &&
        std::string(e[k].text).find("Mailbox - Carol") != std::string::npos)
      logged = true;
  EXPECT_TRUE(logged);
}

TEST_F(MpStoreWalk, FailingStoreCallsSkipOnlyTheirRowOrEndTheWalk) {
  struct Case {
    const char *fault;
    std::vector<std::string> stores;  // collected, in order
    HRESULT status;
    const char *step;  // recorded step
  };
  const char *op = "mpstore C-tor";
  const std::vector<Case> cases = {
      {"IMAPISession::GetMsgStoresTable * 1 0x80004005", {}, E_FAIL, "lpSess->GetMsgStoresTable"},
      // Both opening attempts of the first store fail: that row alone is skipped.
      {"IMAPISession::OpenMsgStore * 1 0x80004005\nIMAPISession::OpenMsgStore * 2 0x80004005",
       {"Mailbox - Bob", "Bob as delegate", "Public of Alice"},
       S_OK,
       "m_lpSess->OpenMsgStore"},
      {"IMsgStore::GetProps Mailbox - Bob 1 0x80004005",
       {"Mailbox - Alice", "Bob as delegate", "Public of Alice"},
       S_OK,
       "mse.pMDB->GetProps"},
      // The mail user's GetProps failing ends the whole walk with its result.
      {"IMailUser::GetProps * 1 0x80004005", {}, E_FAIL, "mse.pMailUser->GetProps"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fault);
    write_faults(std::string(c.fault) + "\n");
    ZMSTACK_Clear(3);
    mapiwrap::mplogon logon("Main", nullptr);
    ASSERT_EQ(logon.status(), S_OK);
    mpstore stores(logon.m_pSess);
    EXPECT_EQ(stores.status, c.status);
    std::vector<std::string> names;
    for (const MsgStoreEntry &e : stores.entries) names.push_back(e.store_name);
    if (c.status == S_OK) {
      EXPECT_EQ(names, c.stores);
    }
    bool recorded = false;
    for (const std::string &text : step_entries())
      if (text ==
          entry(0x80004005, c.step,
                std::string(c.step) == "mse.pMailUser->GetProps" ? "mpstore::FindAddresses" : op))
        recorded = true;
    EXPECT_TRUE(recorded);
  }
}

TEST_F(MpStoreWalk, AssociationMakesOneUserPerAddress) {
  using namespace zv::mapi;
  const std::string cp = "windows-1251";
  ObjectId shout, id;
  // The same address in capitals (an additional mailbox) and an address that only a
  // public-folders store carries.
  ASSERT_EQ(provision::add_user(fx.home, cp, "Shouting Alice", "ALICE@TEST.LOCAL", {}, "", shout),
            S_OK);
  ASSERT_EQ(provision::create_store(fx.home, fx.profile, cp, "Alice in capitals",
                                    provision::StoreKind::kDelegate, &shout, false, id),
            S_OK);
  ASSERT_EQ(provision::create_store(fx.home, fx.profile, cp, "Public of Bobby",
                                    provision::StoreKind::kPublic, &fx.bobby, false, id),
            S_OK);
  mapiwrap::mplogon logon("Main", nullptr);
  ASSERT_EQ(logon.status(), S_OK);
  std::vector<mapiwrap::MAPIUser> users;
  EXPECT_EQ(mapiwrap::AssociateUsersWithStores(logon.m_pSess, users), S_OK);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].return_address, "alice@test.local");
  EXPECT_EQ(users[0].name, "Alice Smith");
  EXPECT_EQ(users[0].Primary, 1);
  EXPECT_NE(users[0].pPFDB, nullptr);
  EXPECT_EQ(users[0].additional_addresses, std::vector<std::string>{"a.smith@test.local"});
  EXPECT_EQ(get_text(users[0].pMDB, PR_DISPLAY_NAME_A), "Mailbox - Alice");
  EXPECT_EQ(get_text(users[0].pPFDB, PR_DISPLAY_NAME_A), "Public of Alice");
  EXPECT_EQ(get_text(users[0].pMailUser, PR_SMTP_ADDRESS_A), "alice@test.local");
  EXPECT_EQ(users[1].return_address, "bob@test.local");
  EXPECT_EQ(users[1].Primary, 0);
  EXPECT_EQ(users[1].pPFDB, nullptr);
  EXPECT_EQ(get_text(users[1].pMDB, PR_DISPLAY_NAME_A), "Mailbox - Bob");
  EXPECT_EQ(step_entries(), std::vector<std::string>{entry(0xE0640002, "store.FindBestMDB",
                                                           "AssociateUsersWithStores")});
  // The users hold their own references: the stores stay usable after the walk ended.
  IMAPIFolder *inbox = nullptr;
  EXPECT_EQ(open_receive_folder(users[1].pMDB, &inbox), S_OK);
  if (inbox) inbox->Release();
  // A failing walk adds nobody to the list it is given.
  write_faults("IMAPISession::GetMsgStoresTable * 1 0x80004005\n");
  mapiwrap::mplogon again("Main", nullptr);
  EXPECT_EQ(mapiwrap::AssociateUsersWithStores(again.m_pSess, users), E_FAIL);
  EXPECT_EQ(users.size(), 2u);
}
