// Protected save of appended messages: the stored plain text is replaced by its protected
// form for its owner, in place under the record APPEND showed; when protection fails or the
// person cancels, the message stays as appended and the failure is logged.
#include "servers/imap/protected_save.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/crypto/cryptoctx.h"
#include "core/crypto/send_options.h"
#include "core/mime/mfmessage.h"
#include "core/process_globals.h"
#include "core/shared/conf_file.h"
#include "crypto_users.h"
#include "servers/imap/protected_headers.h"
#include "store/imap_store.h"
#include "store/message_file.h"
#include "store/side_file.h"
#include "support/scratch.h"
#include "zcom.h"

using namespace crypto_users;

namespace {

const char kPlain[] =
    "Received: from client.test.local\r\n"
    "\tby mail.test.local; Sun, 5 Jan 2020 10:11:12 +0000\r\n"
    "From: Alice <alice@test.local>\r\n"
    "References: <p0@test.local>\r\n"
    "To: Bob <bob@test.local>\r\n"
    "Subject: Plan\r\n"
    "Date: Sun, 5 Jan 2020 10:11:12 +0000\r\n"
    "Message-ID: <p1@test.local>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=windows-1251\r\n"
    "\r\n"
    "Hello Bob, the plan is ready.\r\n";

std::vector<std::string> g_boxes;
std::vector<std::string> g_logged;

int record_box(HWND, const char *text, const char *, unsigned) {
  g_boxes.emplace_back(text != nullptr ? text : "");
  return 1;
}

ResultCode record_log(const ErrorEntry *entries, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    g_logged.emplace_back(entries[i].text != nullptr ? entries[i].text : "");
  return 0;
}

std::string joined(const std::vector<std::string> &lines) {
  std::string out;
  for (const auto &l : lines) out += l + "\n";
  return out;
}

class ProtectedSave : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(users_.init(kAlice), 0u) << stack_texts(1);
    ASSERT_EQ(users_.init(kBob), 0u) << stack_texts(1);
    g_pSess = users_.session.get();
    g_boxes.clear();
    g_logged.clear();
    ZCOM_SetMessageBoxHook(record_box);
    ZCOM_SetEventLogHook(record_log);
  }
  void TearDown() override {
    SetSendOptionsAnswer(nullptr);
    ZCOM_SetMessageBoxHook(nullptr);
    ZCOM_SetEventLogHook(nullptr);
    g_pSess = nullptr;
    clear_glelist();
  }

  // A mailbox folder of the user with one appended message; the record APPEND made.
  imapmes *append(const std::string &user, const std::string &text, uint32_t uid = 7) {
    const std::string folder = users_.dir() + "/users/" + user + "/Projects";
    std::filesystem::create_directories(folder);
    {
      std::ofstream attr(folder + "/attr");
      attr << "[status]\ndeleted=0\n[uids]\nnuid=100\nuidv=1\n";
    }
    EXPECT_EQ(load_mailbox(folder) & 0x80000000u, 0u);
    auto *rec = new imapmes;
    rec->set_pathname(folder + "/m" + std::to_string(uid) + ".eml");
    rec->set_fname(rec->pathname() + ".hdr");
    rec->set_InternalDate("05-Jan-2020 10:11:12 +0000");
    rec->size = static_cast<uint32_t>(text.size());
    rec->uid = uid;
    rec->flags = 1;
    {
      std::ofstream m(rec->pathname(), std::ios::binary);
      m << text;
    }
    conf_file side;
    side.PutString("Message", "pathname", rec->pathname());
    side.PutString("Message", "InternalDate", rec->InternalDate());
    side.PutULONG("Message", "size", rec->size);
    side.PutULONG("Message", "uid", uid);
    side.PutULONG("Message", "flags", 1);
    EXPECT_EQ(side.Save(rec->fname().c_str()), 0u);
    syncmbox lock(folder);  // APPEND shows the record before the save starts
    add_to_shared(lock.entry().ib, *rec);
    return rec;
  }

  imapbox box_of(const std::string &user) {
    cs_lock_guard registry;
    gle::position pos = gle::find(users_.dir() + "/users/" + user + "/Projects");
    return gle_valid(pos) ? pos->ib : imapbox();
  }

  struct cs_lock_guard {
    cs_lock_guard() { gw::g_cs_glelist.lock(); }
    ~cs_lock_guard() { gw::g_cs_glelist.unlock(); }
  };

  Users users_;
};

// The only attachment of a stored message: its name and data.
std::pair<std::string, std::string> container_of(const std::string &path) {
  mfmessage mfm(zvtest::slurp(path));
  nfmessage m;
  if (mfm.mf2nf(m) != 0 || m.atts.size() != 1 || m.atts.front().simple == nullptr) return {};
  return {m.atts.front().simple->filename, m.atts.front().simple->data};
}

}  // namespace

TEST_F(ProtectedSave, PlainMessageBecomesProtectedAndOpensForItsOwner) {
  imapmes *rec = append("alice@test.local", kPlain);
  const std::string path = rec->pathname();
  OnSaveToFolder(rec);
  const auto [name, package] = container_of(path);
  ASSERT_EQ(name, "smime.p7m") << zvtest::slurp(path);
  // Fields the neutral form does not carry stay with the message.
  const std::string stored_text = zvtest::slurp(path);
  EXPECT_NE(stored_text.find("References: <p0@test.local>\r\n"), std::string::npos) << stored_text;
  EXPECT_NE(stored_text.find("Received: from client.test.local\r\n\tby mail.test.local;"),
            std::string::npos);
  EXPECT_NE(stored_text.find("<p1@test.local>"), std::string::npos);
  const Decoded d = decode_as(kAlice, package);
  ASSERT_EQ(d.rc, 0) << stack_texts(1);
  EXPECT_EQ(d.flags & 3u, 3u);
  // The package carries the appended text whole: the owner reads back what was stored.
  EXPECT_EQ(d.subject, "Plan");
  auto whole = std::find(d.attachments.begin(), d.attachments.end(), "tmr$orig.eml");
  ASSERT_NE(whole, d.attachments.end());
  EXPECT_EQ(d.attachment_data[whole - d.attachments.begin()], kPlain);
  // The record stays as APPEND showed it: its uid and flags, counted as recent and unseen.
  const imapbox box = box_of("alice@test.local");
  ASSERT_EQ(box.m_messages.size(), 1u);
  EXPECT_EQ(box.m_messages.front().uid, 7u);
  EXPECT_EQ(box.m_messages.front().pathname(), path);
  EXPECT_EQ(box.m_messages.front().flags, 1u);
  EXPECT_EQ(box.recent_count(), 1u);
  EXPECT_EQ(box.unseen_count(), 1u);
  EXPECT_TRUE(g_boxes.empty()) << joined(g_boxes);
  EXPECT_EQ(gw::g_session_users.load(), 0);
  // No temporary file of the replacement is left beside it.
  size_t files = 0;
  for (const auto &e :
       std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
    files += e.is_regular_file();
  EXPECT_EQ(files, 3u);  // attr, message, side file

  // Appending the protected message again changes nothing in it.
  const std::string stored = zvtest::slurp(path);
  imapmes *again = append("alice@test.local", stored, 8);
  const std::string again_path = again->pathname();
  OnSaveToFolder(again);
  EXPECT_EQ(zvtest::slurp(again_path), stored);
  EXPECT_EQ(box_of("alice@test.local").m_messages.size(), 2u);
}

TEST_F(ProtectedSave, WithoutProtectionConfiguredTheMessageStaysPlain) {
  users_.set("OutputMessageFlags", 0);
  imapmes *rec = append("alice@test.local", kPlain);
  const std::string path = rec->pathname();
  OnSaveToFolder(rec);
  EXPECT_EQ(zvtest::slurp(path), kPlain);
  EXPECT_EQ(box_of("alice@test.local").m_messages.size(), 1u);
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(ProtectedSave, FailingCryptoKeepsTheMessageAsAppendedAndReportsIt) {
  // carol has no crypto context: encryption cannot be done for her.
  users_.set("OutputMessageFlags", 0x1);
  imapmes *rec = append("carol@test.local", kPlain);
  const std::string path = rec->pathname(), side = rec->fname();
  OnSaveToFolder(rec);
  EXPECT_EQ(zvtest::slurp(path), kPlain);
  EXPECT_TRUE(std::filesystem::exists(side));
  const imapbox box = box_of("carol@test.local");
  ASSERT_EQ(box.m_messages.size(), 1u);
  EXPECT_EQ(box.m_messages.front().uid, 7u);
  ASSERT_EQ(g_boxes.size(), 1u);
  // Ошибка сохранения сообщения
  EXPECT_NE(g_boxes[0].find("\xCE\xF8\xE8\xE1\xEA\xE0 \xF1\xEE\xF5\xF0\xE0\xED\xE5\xED\xE8\xFF"),
            std::string::npos)
      << g_boxes[0];
  const std::string log = joined(g_logged);
  EXPECT_NE(log.find("Cryptographic context is not found for carol@test.local"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Saved without protection: " + path), std::string::npos) << log;
}

TEST_F(ProtectedSave, CancelKeepsTheMessageAndNoLockWaitsForThePerson) {
  users_.set("OutputMessageFlags", 0x21);
  imapmes *rec = append("alice@test.local", kPlain);
  const std::string path = rec->pathname(),
                    folder = users_.dir() + "/users/alice@test.local/Projects";
  bool folder_free = false, crypto_free = false;
  SetSendOptionsAnswer([&](uint32_t, int &) {
    // Another thread (an IMAP session) can take the folder and the crypto context meanwhile.
    folder_free = std::async(std::launch::async, [&] {
                    gle::position pos;
                    {
                      std::lock_guard<std::recursive_mutex> r(gw::g_cs_glelist);
                      pos = gle::find(folder);
                    }
                    if (!pos->cs().try_lock()) return false;
                    pos->cs().unlock();
                    return true;
                  }).get();
    crypto_free = std::async(std::launch::async, [&] {
                    std::mutex &m = FindCryptoContext(kAlice)->lock();
                    if (!m.try_lock()) return false;
                    m.unlock();
                    return true;
                  }).get();
    return 1;  // Cancel
  });
  OnSaveToFolder(rec);
  EXPECT_TRUE(folder_free);
  EXPECT_TRUE(crypto_free);
  EXPECT_EQ(zvtest::slurp(path), kPlain);
  EXPECT_EQ(box_of("alice@test.local").m_messages.size(), 1u);
  EXPECT_TRUE(g_boxes.empty()) << joined(g_boxes);
  EXPECT_NE(joined(g_logged).find("cancelled"), std::string::npos) << joined(g_logged);
}

TEST_F(ProtectedSave, MessageExpungedBeforeTheSaveRanIsLeftAlone) {
  imapmes *rec = append("alice@test.local", kPlain);
  const std::string path = rec->pathname(), side = rec->fname();
  {
    syncmbox lock(users_.dir() + "/users/alice@test.local/Projects");
    std::filesystem::rename(side, side + ".dlt");  // as EXPUNGE does
    ASSERT_TRUE(lock.entry().ib.erase(side));
  }
  OnSaveToFolder(rec);
  EXPECT_EQ(zvtest::slurp(path), kPlain);
  EXPECT_TRUE(box_of("alice@test.local").m_messages.empty());
  EXPECT_TRUE(g_boxes.empty()) << joined(g_boxes);
  EXPECT_TRUE(g_logged.empty()) << joined(g_logged);
}

// Another session expunges the message while it is being protected: after the save looked
// for it (the side file already a tombstone when its text is read), or while the package is
// made (here: while the question waits), with or without a sync pass removing its files too.
// Nothing of it is written back and no failure is reported for this normal event.
TEST_F(ProtectedSave, MessageExpungedWhileBeingProtectedIsNeitherWrittenBackNorAnError) {
  enum class when { before_the_read, while_asked };
  struct row {
    const char *name;
    when at;
    bool files_removed;  // a sync pass removed the tombstone and the message file as well
  };
  const row rows[] = {
      {"expunged before the text is read", when::before_the_read, false},
      {"expunged while asked", when::while_asked, false},
      {"expunged and removed while asked", when::while_asked, true},
  };
  users_.set("OutputMessageFlags", 0x21);
  uint32_t uid = 20;
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    g_boxes.clear();
    g_logged.clear();
    ZMSTACK_Clear(3);
    imapmes *rec = append("alice@test.local", kPlain, ++uid);
    const std::string path = rec->pathname(), side = rec->fname();
    auto expunge = [&] {
      syncmbox lock(users_.dir() + "/users/alice@test.local/Projects");
      std::filesystem::rename(side, side + ".dlt");  // as EXPUNGE does
      lock.entry().ib.erase(side);
      if (r.files_removed) {
        std::filesystem::remove(side + ".dlt");
        std::filesystem::remove(path);
      }
    };
    SetSendOptionsAnswer([&](uint32_t, int &choice) {
      if (r.at == when::while_asked) expunge();
      choice = 3;
      return 0;
    });
    uint32_t rc = 0;
    if (r.at == when::before_the_read) {
      // What the save thread meets when the expunge lands right after its own look.
      expunge();
      rc = PlainToProtected(g_pSess, *rec, kAlice);
      delete rec;
    } else {
      OnSaveToFolder(rec);
    }
    SetSendOptionsAnswer(nullptr);
    EXPECT_EQ(stack_texts(1), "") << std::hex << rc;
    EXPECT_TRUE(g_logged.empty()) << joined(g_logged);
    EXPECT_TRUE(g_boxes.empty()) << joined(g_boxes);
    EXPECT_TRUE(box_of("alice@test.local").m_messages.empty());
    EXPECT_FALSE(std::filesystem::exists(side));
    if (r.files_removed) {
      EXPECT_FALSE(std::filesystem::exists(path)) << "written back after its removal";
    } else {
      EXPECT_TRUE(zvtest::slurp(path) == kPlain) << "the tombstone's message is left to the sync";
    }
    ZMSTACK_Clear(3);
  }
}

TEST_F(ProtectedSave, MessageMovedByRenameWhileProtectedIsNotWrittenBackAtItsOldPlace) {
  // RENAME moves side file and message file into the new folder while the save waits on the
  // question: the moved message stays whole, and no file of no message appears where it was.
  users_.set("OutputMessageFlags", 0x21);
  const std::string other = users_.dir() + "/users/alice@test.local/Moved";
  std::filesystem::create_directories(other);
  imapmes *rec = append("alice@test.local", kPlain);
  const std::string path = rec->pathname(), side = rec->fname();
  const std::string moved = other + "/" + path.substr(path.find_last_of('/') + 1);
  SetSendOptionsAnswer([&](uint32_t, int &choice) {
    syncmbox lock(users_.dir() + "/users/alice@test.local/Projects");
    std::filesystem::create_hard_link(path, moved);
    conf_file moved_side(side.c_str());
    side_file::put_pathname(moved_side, moved);
    moved_side.Save();
    std::filesystem::rename(side, moved + ".hdr");
    std::filesystem::remove(path);
    lock.entry().ib.erase(side);
    choice = 3;
    return 0;
  });
  OnSaveToFolder(rec);
  SetSendOptionsAnswer(nullptr);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(zvtest::slurp(moved), kPlain);
  EXPECT_TRUE(g_boxes.empty()) << joined(g_boxes);
  ZMSTACK_Clear(3);
}

TEST_F(ProtectedSave, MissingMessageFileDropsItsSideFile) {
  imapmes *rec = append("alice@test.local", kPlain);
  const std::string side = rec->fname();
  std::filesystem::remove(rec->pathname());
  EXPECT_EQ(PlainToProtected(g_pSess, *rec, kAlice), 0xFFFFFFFFu);
  EXPECT_FALSE(std::filesystem::exists(side));
  delete rec;
  ZMSTACK_Clear(3);
}

TEST_F(ProtectedSave, StartedThreadIsCountedUntilItEnds) {
  imapmes *rec = append("alice@test.local", kPlain);
  const std::string path = rec->pathname();
  StartProtectedSave(rec);
  for (int i = 0; i < 600 && gw::g_session_users.load() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(gw::g_session_users.load(), 0);
  EXPECT_EQ(container_of(path).first, "smime.p7m");
}

TEST(ProtectedHeaders, TraceAndThreadFieldsAreCarriedOver) {
  struct Case {
    const char *name, *original, *replacement, *want;
  } cases[] = {
      {"carried, folded, case of the name kept",
       "received: a\r\n b\r\nSubject: s\r\nIn-Reply-To: <x>\r\n\r\nbody", "Subject: s\r\n\r\nnew",
       "received: a\r\n b\r\nIn-Reply-To: <x>\r\nSubject: s\r\n\r\nnew"},
      {"present in the new text: not doubled", "Reply-To: <a>\r\n\r\nb", "Reply-To: <b>\r\n\r\nn",
       "Reply-To: <b>\r\n\r\nn"},
      {"bare line ends follow the new text", "References: <r>\nX: y\n\nb", "A: b\r\n\r\nn",
       "References: <r>\r\nA: b\r\n\r\nn"},
      {"no header block in the original", "no header at all", "A: b\r\n\r\nn", "A: b\r\n\r\nn"},
      {"other fields stay behind", "X-Mailer: m\r\nSubject: old\r\n\r\nb", "A: b\r\n\r\nn",
       "A: b\r\n\r\nn"},
  };
  for (const Case &c : cases) EXPECT_EQ(carry_headers(c.original, c.replacement), c.want) << c.name;
}
