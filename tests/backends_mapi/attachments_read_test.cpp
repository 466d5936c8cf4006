// mpattachments, reading side: files, OLE objects and attached messages of store messages
// into the neutral form; names, media types, Content-Ids, the size limit, failures.
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "att_fixture.h"
#include "backends/mapi/mplogon.h"
#include "mapi/cfb_file.h"

using namespace mapiwrap;

namespace {

// Begins with a signature that the media type detection knows, so attachments with this data get
// application/pdf when the store names no type.
const std::string kPdf = "%PDF-1.4 body";
// "Отчёт за май" in windows-1251.
const std::string kCyrName = "\xCE\xF2\xF7\xB8\xF2 \xE7\xE0 \xEC\xE0\xE9";

TEST_F(MpAttTest, FilesKeepTheirBytesAndTakeNameTypeAndContentIdByTheRules) {
  // The texts are the string properties put on the stored attachment, and the other fields are
  // what reading must give back. A Content-Id without angle brackets gains them, "abc" becoming
  // "<abc>", while "<x@y>" stays as it is. A media type without a slash, such as "odd", serves as
  // both type and subtype.
  struct Case {
    std::vector<Text> texts;
    std::string data;
    std::string name, type, subtype, cid;
  };
  const std::vector<Case> cases = {
      // The long name wins over the others; type and Content-Id from the store.
      {{{PR_ATTACH_LONG_FILENAME_A, kCyrName + ".pdf"},
        {PR_ATTACH_FILENAME_A, "SHORT.PDF"},
        {PR_DISPLAY_NAME_A, "shown"},
        {PR_ATTACH_MIME_TAG_A, "application/pdf"},
        {PR_ATTACH_CONTENT_ID_A, "abc"}},
       std::string("\x00\x98\xFF\r\n", 5),
       kCyrName + ".pdf",
       "application",
       "pdf",
       "<abc>"},
      // The short name, then the display name; no type: from the data, extension added.
      {{{PR_ATTACH_FILENAME_A, "SHORT"}, {PR_ATTACH_CONTENT_ID_A, "<x@y>"}},
       kPdf,
       "SHORT.pdf",
       "application",
       "pdf",
       "<x@y>"},
      {{{PR_DISPLAY_NAME_A, kCyrName}}, kPdf, kCyrName + ".pdf", "application", "pdf", ""},
      // A name with an extension keeps it; a type from the store is kept.
      {{{PR_ATTACH_LONG_FILENAME_A, "report.txt"}}, kPdf, "report.txt", "application", "pdf", ""},
      {{{PR_ATTACH_LONG_FILENAME_A, "report.txt"}, {PR_ATTACH_MIME_TAG_A, "text/plain"}},
       kPdf,
       "report.txt",
       "text",
       "plain",
       ""},
      {{{PR_ATTACH_LONG_FILENAME_A, "odd"}, {PR_ATTACH_MIME_TAG_A, "odd"}},
       "x",
       "odd",
       "odd",
       "odd",
       ""},
      // Unknown data, and empty data.
      {{{PR_ATTACH_LONG_FILENAME_A, "a"}}, "plain", "a", "application", "octet-stream", ""},
      {{{PR_ATTACH_LONG_FILENAME_A, "empty.txt"}},
       "",
       "empty.txt",
       "application",
       "octet-stream",
       ""},
  };
  // All cases become attachments of one message, which is saved and opened again, so the values
  // checked are the ones the store gives back and not those still held by the writing object.
  IMessage *m = new_message("files");
  for (const Case &c : cases) add_file(m, c.texts, c.data);
  m = save_and_reopen(m);
  nfmessage out;
  ASSERT_EQ(read(m, out), S_OK);
  m->Release();
  // This must stop the test when the counts differ, because the loop below advances the iterator
  // once per case without looking for the end. The comparison also relies on attachments being
  // read in the order they were added.
  ASSERT_EQ(out.atts.size(), cases.size());
  auto it = out.atts.begin();
  for (const Case &c : cases) {
    const nfatt &el = *it++;
    ASSERT_NE(el.simple, nullptr) << c.name;
    // A file fills only the simple part. An attached message would fill only the embedded one.
    EXPECT_EQ(el.embedded, nullptr);
    EXPECT_EQ(el.simple->data, c.data) << c.name;
    EXPECT_EQ(el.simple->filename, c.name);
    EXPECT_EQ(el.simple->mimetype, c.type) << c.name;
    EXPECT_EQ(el.simple->subtype, c.subtype) << c.name;
    EXPECT_EQ(el.simple->contentid, c.cid) << c.name;
  }
  EXPECT_TRUE(entries().empty());
}

// The second attachment has a media type but none of the three name properties. Reading stops
// there, so the third one is not reached although it is well formed.
TEST_F(MpAttTest, AttachmentWithoutAnyNameFailsTheMessageKeepingTheOnesBefore) {
  IMessage *m = new_message("nameless");
  add_file(m, {{PR_ATTACH_LONG_FILENAME_A, "first.bin"}}, "one");
  add_file(m, {{PR_ATTACH_MIME_TAG_A, "text/plain"}}, "two");
  add_file(m, {{PR_ATTACH_LONG_FILENAME_A, "third.bin"}}, "three");
  m = save_and_reopen(m);
  nfmessage out;
  EXPECT_EQ(read(m, out), static_cast<HRESULT>(0xE0640002));
  m->Release();
  ASSERT_EQ(out.atts.size(), 1u);
  EXPECT_EQ(out.atts.front().simple->data, "one");
  // Steps are listed from the innermost outwards: first the place where the failure arose, then
  // each caller that passed it on.
  EXPECT_EQ(entries(),
            (std::vector<std::string>{
                entry(0xE0640002, "att filename: wrong tag", "mpattachments::GetAttachment"),
                entry(0xE0640002, "GetAttachment", "mpattachments::mp2nf")}));
}

// With a contents stream, the attachment data is just the bytes of that stream. Without one, it is
// the whole storage as a compound file, which is why the second object is parsed below instead of
// being compared directly.
TEST_F(MpAttTest, OleObjectsGiveTheirContentsStreamOrTheWholeStorageAndLeaveNoFile) {
  IMessage *m = new_message("ole");
  add_ole(m, "image001.png", true, "contents bytes");
  add_ole(m, kCyrName + ".bin", false, "other bytes");
  m = save_and_reopen(m);
  nfmessage out;
  // The body has to be filled before reading, because reading the attachments rewrites it. The
  // name occurs twice, once in quotes and once as plain text, to show that only the quoted one is
  // taken for a reference.
  out.htmlbody = "<p><img src=\"image001.png\"> and image001.png</p>";
  // Run in an empty folder to see that nothing is written beside the program either.
  const std::filesystem::path was = std::filesystem::current_path();
  const std::string here = fx.home + "/cwd";
  std::filesystem::create_directory(here);
  std::filesystem::current_path(here);
  // The result is kept and checked only after the old folder is restored. The current folder
  // belongs to the whole process, so an assertion that returned in between would leave the later
  // tests running in the wrong place.
  const HRESULT hr = read(m, out);
  std::filesystem::current_path(was);
  ASSERT_EQ(hr, S_OK);
  EXPECT_TRUE(std::filesystem::is_empty(here));
  m->Release();
  ASSERT_EQ(out.atts.size(), 2u);
  const nfattSimple &with = *out.atts.front().simple;
  EXPECT_EQ(with.data, "contents bytes");
  // Named in the HTML body inside quotes: the reference becomes the Content-Id.
  EXPECT_EQ(with.contentid, "<image001.png>");
  EXPECT_EQ(out.htmlbody, "<p><img src=\"CID:image001.png\"> and image001.png</p>");
  const nfattSimple &without = *out.atts.back().simple;
  EXPECT_EQ(without.filename, kCyrName + ".bin");
  // The HTML body does not mention this name, so no Content-Id is made up for it.
  EXPECT_EQ(without.contentid, "");
  zv::mapi::StgNode root;
  ASSERT_EQ(zv::mapi::cfb_parse(without.data, root), S_OK);
  // The child pointer is checked first because the next line dereferences it and its bytes.
  ASSERT_NE(root.child(u"Other"), nullptr);
  EXPECT_EQ(*root.child(u"Other")->bytes, "other bytes");
  EXPECT_EQ(without.mimetype + "/" + without.subtype, "application/msword");  // a compound file
  // The copy was made in a private folder of the data folder and is gone again.
  struct ::stat st {};
  // lstat does not follow a symbolic link, so the mode checked belongs to the entry itself. 0700
  // leaves the folder open to its owner alone.
  ASSERT_EQ(::lstat(ole_folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::is_empty(ole_folder()));
  EXPECT_TRUE(entries().empty());
}

// The limit is inclusive and counts a running total. Two attachments of 600 bytes fit into 1200,
// but with 1199 only 599 are left after the first, so the second is refused. The OLE object counts
// with the 600 bytes of its contents stream, not with the size of the storage around it.
TEST_F(MpAttTest, AttachmentDataBeyondTheMessageSizeLimitIsNotRead) {
  IMessage *m = new_message("big");
  add_file(m, {{PR_ATTACH_LONG_FILENAME_A, "a.bin"}}, std::string(600, 'a'));
  add_ole(m, "b.bin", true, std::string(600, 'b'));
  m = save_and_reopen(m);
  nfmessage all;
  EXPECT_EQ(read(m, all, 1200), S_OK);
  EXPECT_EQ(all.atts.size(), 2u);
  // The limit holds for the data of all attachments together.
  nfmessage part;
  EXPECT_EQ(read(m, part, 1199), MAPI_E_TOO_BIG);
  m->Release();
  // What was read before the limit was hit stays in the result, so a caller has to go by the
  // returned code and not by whether attachments are present.
  ASSERT_EQ(part.atts.size(), 1u);
  EXPECT_EQ(part.atts.front().simple->data, std::string(600, 'a'));
  EXPECT_EQ(entries(), (std::vector<std::string>{
                           entry(MAPI_E_TOO_BIG, "Stat: attachment above the message size limit",
                                 "mpattachments::ReadAtt"),
                           entry(MAPI_E_TOO_BIG, "ReadAtt", "mpattachments::GetAttachment"),
                           entry(MAPI_E_TOO_BIG, "GetAttachment", "mpattachments::mp2nf")}));
}

TEST_F(MpAttTest, ReadingFailuresRecordTheirStepsAndKeepWhatWasReadBefore) {
  const HRESULT kFail = static_cast<HRESULT>(0x80040115);
  // A fault names the call, the object it is made on and which call of that kind is to fail, and
  // the loop appends the error code. The object is a message subject or an attachment name, and an
  // asterisk stands for whichever one it is.
  struct Case {
    const char *fault;
    size_t kept;  // attachments read before the failure
    std::vector<std::pair<const char *, const char *>> steps;
  };
  const char *kRead = "mpattachments::mp2nf";
  const char *kRow = "mpattachments::GetAttachment";
  // The first two rows fail while the reader is being constructed, so the constructor's entry is
  // the only one. The later rows fail inside the reading and gather one entry for each level
  // passed on the way out. The counts of OpenProperty follow from the attachments made below: one
  // call for the file and three for the OLE object make the attached message the fifth.
  const std::vector<Case> cases = {
      {"IMessage::GetAttachmentTable faults 1",
       0,
       {{"m_pMessage->GetAttachmentTable", "mpattachments get C-tor"}}},
      {"IMAPITable::SetColumns faults 1",
       0,
       {{"mt.m_pTbl->SetColumns", "mpattachments get C-tor"}}},
      {"IMAPITable::QueryRows faults 1",
       0,
       {{"m_pTbl->QueryRows", "mptable::GetRows"}, {"GetRows", kRow}, {"GetAttachment", kRead}}},
      {"IMessage::OpenAttach faults 2",
       1,
       {{"m_pMessage->OpenAttach", "mpattachments::GetAttProps"},
        {"GetAttProps", kRow},
        {"GetAttachment", kRead}}},
      {"IAttach::OpenProperty file.bin 1",
       0,
       {{"OpenProperty", "mpattachments::ReadAtt"}, {"ReadAtt", kRow}, {"GetAttachment", kRead}}},
      // The third try of an OLE object is its storage; the fifth call in all is the attached
      // message (the only attachment without a name).
      {"IAttach::OpenProperty ole.bin 3",
       1,
       {{"OpenProperty(storage)", "mpattachments::ReadAtt"},
        {"ReadAtt", kRow},
        {"GetAttachment", kRead}}},
      {"IAttach::OpenProperty * 5", 2, {{"OpenProperty", kRow}, {"GetAttachment", kRead}}},
  };
  {
    // The order file, OLE object, attached message decides the kept counts above. A failure at the
    // second OpenAttach leaves only the file, and one at the fifth OpenProperty leaves the file
    // and the OLE object.
    IMessage *m = new_message("faults");
    add_file(m, {{PR_ATTACH_LONG_FILENAME_A, "file.bin"}}, "file");
    add_ole(m, "ole.bin", false, "ole");
    add_embedded(m, "inner", "x");
    m->SaveChanges(0);
    m->Release();
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fault);
    // The fault is written before the message is opened, and each round opens the message anew, so
    // every case starts from the same stored state.
    write_faults(std::string(c.fault) + " 0x80040115\n");
    IMessage *m = open_only_message();
    ASSERT_NE(m, nullptr);
    // Cleared after the opening, so that the comparison below sees the steps of this reading
    // alone.
    ZMSTACK_Clear(3);
    nfmessage out;
    EXPECT_EQ(read(m, out), kFail);
    m->Release();
    EXPECT_EQ(out.atts.size(), c.kept);
    std::vector<std::string> want;
    for (const auto &s : c.steps) want.push_back(entry(kFail, s.first, s.second));
    EXPECT_EQ(entries(), want);
  }
}

// The starting depth is passed in, which tests the limit with a single attached message instead of
// a hundred nested ones. One level below the limit the attached message is read with its own file,
// and at the limit it is refused and nothing is added to the result.
TEST_F(MpAttTest, AttachedMessagesDeeperThanTheLimitFailTheMessage) {
  IMessage *m = new_message("outer");
  add_embedded(m, "inner", "x");
  m = save_and_reopen(m);
  // depth: attached-message levels above m. At 99 the attached one is the 100th level.
  nfmessage ok;
  EXPECT_EQ(read(m, ok, 1u << 20, mpattachments::kMaxDepth - 1), S_OK);
  ASSERT_EQ(ok.atts.size(), 1u);
  ASSERT_NE(ok.atts.front().embedded, nullptr);
  EXPECT_EQ(ok.atts.front().embedded->subject, "inner");
  ASSERT_EQ(ok.atts.front().embedded->atts.size(), 1u);
  EXPECT_EQ(ok.atts.front().embedded->atts.front().simple->data, "x");
  EXPECT_TRUE(entries().empty());
  nfmessage deep;
  EXPECT_EQ(read(m, deep, 1u << 20, mpattachments::kMaxDepth), mpattachments::kTooDeep);
  m->Release();
  EXPECT_TRUE(deep.atts.empty());
  EXPECT_EQ(entries(),
            (std::vector<std::string>{
                entry(mpattachments::kTooDeep, "attached message nesting",
                      "mpattachments::GetAttachment"),
                entry(mpattachments::kTooDeep, "GetAttachment", "mpattachments::mp2nf")}));
}

}  // namespace

namespace {

// One reader in its own session: reads the OLE object of the message with that subject again
// and again; counts the readings whose bytes are not the storage of its own message.
void read_own_storage(const std::string &subject, const std::string &bytes, int times, int *wrong) {
  // Each thread logs on for itself and opens its own store, folder and message, so no MAPI object
  // is shared between the two readers.
  mplogon logon("Main", nullptr);
  ASSERT_EQ(logon.status(), S_OK);
  IMsgStore *store = nullptr;
  IMAPIFolder *inbox = nullptr;
  ASSERT_EQ(open_store_by_name(logon.m_pSess, "Mailbox - Alice", &store), S_OK);
  ASSERT_EQ(open_receive_folder(store, &inbox), S_OK);
  mpabook book(logon.m_pSess);
  IMAPITable *t = nullptr;
  ASSERT_EQ(inbox->GetContentsTable(0, &t), S_OK);
  // The order of the columns fixes the indexes used below: lpProps[0] is the entry id and
  // lpProps[1] the subject.
  SizedSPropTagArray(2, cols) = {2, {PR_ENTRYID, PR_SUBJECT_A}};
  LPSRowSet rows = nullptr;
  ASSERT_EQ(HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows),
            S_OK);
  t->Release();
  IMessage *m = nullptr;
  for (ULONG r = 0; r < rows->cRows; ++r) {
    if (subject != rows->aRow[r].lpProps[1].Value.lpszA) continue;
    const SBinary &eid = rows->aRow[r].lpProps[0].Value.bin;
    ULONG type = 0;
    IUnknown *u = nullptr;
    ASSERT_EQ(inbox->OpenEntry(eid.cb, reinterpret_cast<LPENTRYID>(eid.lpb), nullptr,
                               MAPI_BEST_ACCESS, &type, &u),
              S_OK);
    m = static_cast<IMessage *>(u);
  }
  // The rows can be freed only after the loop, because the entry id handed to OpenEntry points
  // into them.
  FreeProws(rows);
  ASSERT_NE(m, nullptr);
  for (int k = 0; k < times; ++k) {
    // A fresh result and a fresh reader for each round, so the test for exactly one attachment
    // counts this reading alone.
    nfmessage out;
    mpattachments atts(book.book(), m, 1u << 20);
    ASSERT_EQ(atts.mp2nf(&out), S_OK);
    zv::mapi::StgNode root;
    // The order of the conditions matters: the size is checked before front(), the parse before
    // the tree is searched, and the child before its bytes are dereferenced.
    const bool mine = out.atts.size() == 1 &&
                      zv::mapi::cfb_parse(out.atts.front().simple->data, root) == S_OK &&
                      root.child(u"Other") && *root.child(u"Other")->bytes == bytes;
    // Counted and not asserted, so one wrong reading does not end the run and the final number
    // shows how often it happened.
    if (!mine) ++*wrong;
  }
  // The message, folder and store are released before the function returns. After that the address
  // book goes first and the logon last, in reverse order of declaration, so the session object
  // outlives what was opened through it.
  m->Release();
  inbox->Release();
  store->Release();
}

TEST_F(MpAttTest, TwoSessionsReadingOleObjectsAtOnceEachGetTheirOwn) {
  // Length and letter both differ, so a storage taken from the other session cannot pass for the
  // own one. Both attachments are named "x.bin" below, so the name alone does not keep their
  // temporary copies apart.
  const std::string first(70000, 'f'), second(90000, 's');
  for (const auto &[subject, bytes] : {std::pair{"first", &first}, std::pair{"second", &second}}) {
    IMessage *m = new_message(subject);
    add_ole(m, "x.bin", false, *bytes);
    ASSERT_EQ(m->SaveChanges(0), S_OK);
    m->Release();
  }
  int wrong_first = 0, wrong_second = 0;
  // std::thread copies the strings, but the counter is passed by address. It stays valid because
  // both threads are joined before this function ends.
  std::thread a(read_own_storage, "first", first, 25, &wrong_first);
  std::thread b(read_own_storage, "second", second, 25, &wrong_second);
  a.join();
  b.join();
  EXPECT_EQ(wrong_first, 0);
  EXPECT_EQ(wrong_second, 0);
  // Checked only after both joins, since a reader still at work may have its copy in the folder.
  // Fifty readings must have left nothing behind.
  EXPECT_TRUE(std::filesystem::is_empty(ole_folder()));
  EXPECT_TRUE(entries().empty());
}

}  // namespace
