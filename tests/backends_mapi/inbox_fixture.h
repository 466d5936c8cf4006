// Fixture: logged on to profile "Main" with Alice's mailbox store and its receive folder open;
// relogon() drops everything and logs on again (to see what a new session reads back).
#pragma once
#include <memory>

#include "backends/mapi/mplogon.h"
#include "wrap_fixture.h"

class MpInboxTest : public MpWrapTest {
 protected:
  void SetUp() override {
    MpWrapTest::SetUp();
    relogon();
  }
  void TearDown() override {
    drop();
    MpWrapTest::TearDown();
  }
  virtual void drop() {
    if (inbox) inbox->Release();
    if (store) store->Release();
    inbox = nullptr;
    store = nullptr;
    logon.reset();
  }
  virtual void relogon() {
    drop();
    logon = std::make_unique<mapiwrap::mplogon>("Main", nullptr);
    ASSERT_EQ(logon->status(), S_OK);
    ASSERT_EQ(open_store_by_name(logon->m_pSess, "Mailbox - Alice", &store), S_OK);
    ASSERT_EQ(open_receive_folder(store, &inbox), S_OK);
  }

  std::unique_ptr<mapiwrap::mplogon> logon;
  IMsgStore *store = nullptr;
  IMAPIFolder *inbox = nullptr;
};
