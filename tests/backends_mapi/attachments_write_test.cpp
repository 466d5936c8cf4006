// mpattachments, writing side: the neutral form's attachments into a store message and back,
// the elements it refuses, failures that leave the stored message as it was.
#include "att_fixture.h"
#include "backends/mapi/mpmessage.h"
#include "backends/mapi/mpstream.h"

using namespace mapiwrap;

namespace {

// "Приложение" in windows-1251.
const std::string kCyrName = "\xCF\xF0\xE8\xEB\xEE\xE6\xE5\xED\xE8\xE5";

// Fills only the simple part of the element. The embedded part has to stay unset, because an
// element with both is refused when it is written.
void add_simple(nfmessage &m, const std::string &name, const std::string &type,
                const std::string &subtype, const std::string &cid, const std::string &data) {
  nfatt el;
  ASSERT_EQ(el.allocSimple(), 0u);
  el.simple->filename = name;
  el.simple->mimetype = type;
  el.simple->subtype = subtype;
  el.simple->contentid = cid;
  el.simple->data = data;
  m.add_att(el);
}

// The inner message is copied into the element, so it must be complete before this call. Later
// changes to the caller's object do not reach the attachment.
void add_attached(nfmessage &m, const nfmessage &inner) {
  nfatt el;
  ASSERT_EQ(el.allocEmbedded(), 0u);
  *el.embedded = inner;
  m.add_att(el);
}

// Method and rendering position of each attachment of m, in table order.
std::vector<std::pair<LONG, LONG>> methods(IMessage *m) {
  std::vector<std::pair<LONG, LONG>> out;
  IMAPITable *t = nullptr;
  EXPECT_EQ(m->GetAttachmentTable(0, &t), S_OK);
  // The columns are read back by position: the method is lpProps[0] and the rendering position
  // lpProps[1].
  SizedSPropTagArray(2, cols) = {2, {PR_ATTACH_METHOD, PR_RENDERING_POSITION}};
  LPSRowSet rows = nullptr;
  EXPECT_EQ(HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows),
            S_OK);
  t->Release();
  for (ULONG r = 0; r < rows->cRows; ++r)
    out.emplace_back(rows->aRow[r].lpProps[0].Value.l, rows->aRow[r].lpProps[1].Value.l);
  FreeProws(rows);
  return out;
}

TEST_F(MpAttTest, FilesAndAttachedMessagesRoundTripThroughTheStore) {
  // Two full chunks and five bytes more, so the stream has to be carried in several pieces with a
  // short one at the end. A loop that loses the remainder or stops after one chunk would fail
  // here.
  const std::string big(2 * mpstream::kChunk + 5, '\x98');
  nfmessage in;
  // The length of 11 is given because the data holds a zero byte: eight characters of "%PDF-1.4",
  // the zero, then the line end. The bytes must come back without any line end conversion.
  add_simple(in, kCyrName + ".pdf", "application", "pdf", "<part1@here>",
             std::string("%PDF-1.4\0\r\n", 11));
  add_simple(in, "big.bin", "application", "octet-stream", "", big);
  add_simple(in, "empty.txt", "text", "plain", "", "");
  nfmessage inner;
  inner.subject = kCyrName;
  inner.textbody = "\xF2\xE5\xEA\xF1\xF2";  // "текст"
  inner.htmlbody = "<p>\xF2\xE5\xEA\xF1\xF2</p>";
  add_simple(inner, "inner.txt", "text", "plain", "", "inner data");
  add_attached(in, inner);

  IMessage *m = new_message("round trip");
  {
    // The writer adds the attachments but does not save the message. That is left to the caller,
    // here save_and_reopen, after the writer has gone out of scope.
    mpattachments w(m, book->book());
    ASSERT_EQ(w.nf2mp(&in), S_OK);
  }
  m = save_and_reopen(m);
  // Checked on the stored table before anything is converted back, so a mistake in writing cannot
  // be hidden by a matching mistake in reading. Attached messages keep their place in the order
  // and get the same rendering position as files.
  EXPECT_EQ(methods(m), (std::vector<std::pair<LONG, LONG>>{{ATTACH_BY_VALUE, -1},
                                                            {ATTACH_BY_VALUE, -1},
                                                            {ATTACH_BY_VALUE, -1},
                                                            {ATTACH_EMBEDDED_MSG, -1}}));
  nfmessage out;
  ASSERT_EQ(read(m, out), S_OK);
  m->Release();
  // Guards the loop below, which moves through both lists in step and does not test for the end of
  // the second.
  ASSERT_EQ(out.atts.size(), in.atts.size());
  auto got = out.atts.begin();
  for (const nfatt &want : in.atts) {
    const nfatt &el = *got++;
    if (want.embedded) {
      ASSERT_NE(el.embedded, nullptr);
      EXPECT_EQ(el.embedded->subject, kCyrName);
      EXPECT_EQ(el.embedded->textbody, inner.textbody);
      EXPECT_EQ(el.embedded->htmlbody, inner.htmlbody);
      ASSERT_EQ(el.embedded->atts.size(), 1u);
      EXPECT_EQ(el.embedded->atts.front().simple->data, "inner data");
      EXPECT_EQ(el.embedded->atts.front().simple->filename, "inner.txt");
      // An attached message has no simple part, so the checks below would dereference null.
      continue;
    }
    ASSERT_NE(el.simple, nullptr);
    EXPECT_EQ(el.simple->filename, want.simple->filename);
    EXPECT_EQ(el.simple->mimetype, want.simple->mimetype);
    EXPECT_EQ(el.simple->subtype, want.simple->subtype);
    // An empty Content-Id is not written, so none is read back.
    EXPECT_EQ(el.simple->contentid, want.simple->contentid);
    // Compared inside EXPECT_TRUE so that a mismatch prints the file name and not the whole of the
    // big attachment.
    EXPECT_TRUE(el.simple->data == want.simple->data) << el.simple->filename;
  }
  EXPECT_TRUE(entries().empty());
}

// An element must have exactly one of its two parts. The check comes before anything is created,
// which is why the message still has no attachments after the refusal.
TEST_F(MpAttTest, ElementsWithBothPartsOrNeitherAreRefused) {
  nfatt both;
  ASSERT_EQ(both.allocSimple(), 0u);
  ASSERT_EQ(both.allocEmbedded(), 0u);
  nfatt neither;
  for (const nfatt *el : {&both, &neither}) {
    IMessage *m = new_message("refused");
    mpattachments w(m, book->book());
    EXPECT_EQ(w.SetAttachment(*el), E_INVALIDARG);
    EXPECT_EQ(methods(m).size(), 0u);
    m->Release();
  }
  // A writer may be constructed without a message. The refusal comes from nf2mp, which returns the
  // same code for a missing message as for a missing neutral form.
  mpattachments w(static_cast<IMessage *>(nullptr), book->book());
  nfmessage in;
  EXPECT_EQ(w.nf2mp(&in), E_INVALIDARG);
  IMessage *m = new_message("refused");
  mpattachments none(m, book->book());
  EXPECT_EQ(none.nf2mp(nullptr), E_INVALIDARG);
  m->Release();
  // Arguments refused in this way leave no steps on the error stack, unlike failures of store
  // calls.
  EXPECT_TRUE(entries().empty());
}

TEST_F(MpAttTest, WritingFailuresRecordTheirStepsAndTheStoredMessageStaysAsItWas) {
  const HRESULT kFail = static_cast<HRESULT>(0x80040115);
  // Returned when the message object for an attached message could not be constructed. The store's
  // own code is then found only in the inner steps, and the levels from SetAttachment outwards
  // carry this one.
  const HRESULT kStep = static_cast<HRESULT>(0xE0640002);
  const char *kWrite = "mpattachments::nf2mp";
  const char *kSet = "mpattachments::SetAttachment";
  const char *kCreate = "mpattachments::CreateAttachment";
  // Two files, so that a fault on the second call strikes after one attachment has already been
  // made.
  nfmessage files;
  add_simple(files, "a.bin", "application", "octet-stream", "", "a");
  add_simple(files, "b.bin", "application", "octet-stream", "", "b");
  nfmessage attached;
  nfmessage inner;
  inner.subject = "inner";
  add_attached(attached, inner);
  struct Step {
    HRESULT code;
    const char *step, *op;
  };
  struct Case {
    const char *fault;
    const nfmessage *in;
    HRESULT result;
    std::vector<Step> steps;
  };
  // Each file opens one property, its data stream, so the second OpenProperty belongs to "b.bin".
  // The fault on SaveChanges can name "a.bin", because the attachment has its name by the time it
  // is saved. For an attached message the inner message is saved first and the attachment around
  // it afterwards, and each has its own row.
  const std::vector<Case> cases = {
      {"IMessage::CreateAttach out 2",
       &files,
       kFail,
       {{kFail, "CreateAttach", kCreate},
        {kFail, "CreateAttachment", kSet},
        {kFail, "SetAttachment", kWrite}}},
      // A new attachment has no name yet when its data stream is opened.
      {"IAttach::OpenProperty * 2",
       &files,
       kFail,
       {{kFail, "ma->OpenProperty", kCreate},
        {kFail, "CreateAttachment", kSet},
        {kFail, "SetAttachment", kWrite}}},
      {"IAttach::SaveChanges a.bin 1",
       &files,
       kFail,
       {{kFail, "ma->SaveChanges", kCreate},
        {kFail, "CreateAttachment", kSet},
        {kFail, "SetAttachment", kWrite}}},
      {"IMessage::CreateAttach out 1",
       &attached,
       kStep,
       {{kFail, "CreateAttach", "mpmessage::CreateEmbedded"},
        {kFail, "CreateMessage", "mpmessage embedded C-tor"},
        {kStep, "mpmes C-tor", kSet},
        {kStep, "SetAttachment", kWrite}}},
      {"IMessage::SaveChanges inner 1",
       &attached,
       kFail,
       {{kFail, "mes.m_pMessage->SaveChanges", kSet}, {kFail, "SetAttachment", kWrite}}},
      {"IAttach::SaveChanges * 1",
       &attached,
       kFail,
       {{kFail, "mes.m_pAtt->SaveChanges", kSet}, {kFail, "SetAttachment", kWrite}}},
  };
  {
    // Stored without attachments, so any attachment found at the end of a round must have come
    // from the failed conversion.
    IMessage *m = new_message("out");
    ASSERT_EQ(m->SaveChanges(0), S_OK);
    m->Release();
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fault);
    write_faults(std::string(c.fault) + " 0x80040115\n");
    IMessage *m = open_only_message();
    ASSERT_NE(m, nullptr);
    ZMSTACK_Clear(3);
    {
      // The block ends the writer before the message it works on is released.
      mpattachments w(m, book->book());
      EXPECT_EQ(w.nf2mp(c.in), c.result);
    }
    std::vector<std::string> want;
    for (const Step &s : c.steps) want.push_back(entry(s.code, s.step, s.op));
    EXPECT_EQ(entries(), want);
    // The caller does not save a message whose conversion failed: the store keeps the message
    // as it was, without any of the attachments made before the failure.
    m->Release();
    // The faults are removed first, so that counting and opening below go through the store
    // undisturbed.
    write_faults("");
    // Still one message: an attached message whose writing failed must not turn up in the folder
    // as a message of its own.
    EXPECT_EQ(inbox_count(), 1u);
    IMessage *stored = open_only_message();
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(methods(stored).empty());
    stored->Release();
  }
}

// The third constructor argument is the depth the writer starts from. With one level left the
// attached message is written, and with none left it is refused. Both runs use the same message,
// so the unchanged count of one shows that the refused run did not leave an empty attachment
// behind.
TEST_F(MpAttTest, AttachedMessagesDeeperThanTheLimitAreNotWritten) {
  nfmessage in;
  nfmessage inner;
  inner.subject = "inner";
  add_attached(in, inner);
  IMessage *m = new_message("deep");
  {
    mpattachments w(m, book->book(), mpattachments::kMaxDepth - 1);
    EXPECT_EQ(w.nf2mp(&in), S_OK);
  }
  EXPECT_EQ(methods(m).size(), 1u);
  EXPECT_TRUE(entries().empty());
  {
    mpattachments w(m, book->book(), mpattachments::kMaxDepth);
    EXPECT_EQ(w.nf2mp(&in), mpattachments::kTooDeep);
  }
  EXPECT_EQ(methods(m).size(), 1u);
  m->Release();
  EXPECT_EQ(entries(),
            (std::vector<std::string>{
                entry(mpattachments::kTooDeep, "attached message nesting",
                      "mpattachments::SetAttachment"),
                entry(mpattachments::kTooDeep, "SetAttachment", "mpattachments::nf2mp")}));
}

}  // namespace

namespace {

// A message with levels attached messages nested in each other; the innermost holds a file.
nfmessage nested(int levels) {
  // Built from the inside out, since each message is copied into the one around it. With levels =
  // 2, "level 2" holds the file, is wrapped by "level 1" and then by "level 0", which is returned.
  // With 0 the loop does not run and the message with the file is returned itself.
  nfmessage m;
  m.subject = "level " + std::to_string(levels);
  m.textbody = "body " + std::to_string(levels);
  m.htmlbody = "<p>" + m.textbody + "</p>";
  add_simple(m, "deepest.bin", "application", "octet-stream", "", "deepest data");
  for (int k = levels - 1; k >= 0; --k) {
    nfmessage outer;
    outer.subject = "level " + std::to_string(k);
    outer.textbody = "body " + std::to_string(k);
    outer.htmlbody = "<p>" + outer.textbody + "</p>";
    add_attached(outer, m);
    // The outer message already holds its own copy of m, so m can be overwritten and becomes the
    // inner message of the next round.
    m = std::move(outer);
  }
  return m;
}

// Here the depth is counted by the real recursion between messages and their attachments, not
// passed in from outside as in the tests with a single level.
TEST_F(MpAttTest, AHundredLevelsOfAttachedMessagesGoThroughTheStoreAndOneMoreDoesNot) {
  const int kLevels = mpattachments::kMaxDepth;
  std::string id_text;
  {
    mpmessage m(inbox, book->book(), nullptr);
    // A constructor cannot return a code, so a null m_pMessage is how a failed one shows. It has
    // to be checked before the message is used.
    ASSERT_NE(m.m_pMessage, nullptr);
    const nfmessage in = nested(kLevels);
    ASSERT_EQ(m.nf2mp(&in), S_OK);
    // The message stays open after saving because its entry id is asked for next.
    ASSERT_EQ(m.m_pMessage->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    ASSERT_EQ(m.GetEntryID(id_text), S_OK);
  }
  EntryIdBuf id;
  // The id goes through its text form and back, so the message is opened from the text alone, by a
  // second object that shares nothing with the first.
  id.FromHex(id_text);
  mpmessage back(inbox, book->book(), &id);
  ASSERT_NE(back.m_pMessage, nullptr);
  nfmessage out;
  ASSERT_EQ(back.mp2nf(&out, 1u << 20), S_OK);
  const nfmessage *level = &out;
  // Goes down one attached message per round, checking "level 0" to "level 99" for a limit of 100.
  // After the last round the pointer stands on the innermost message, which holds the file instead
  // of another message.
  for (int k = 0; k < kLevels; ++k) {
    ASSERT_EQ(level->subject, "level " + std::to_string(k));
    ASSERT_EQ(level->atts.size(), 1u) << k;
    ASSERT_NE(level->atts.front().embedded, nullptr) << k;
    level = level->atts.front().embedded;
  }
  EXPECT_EQ(level->subject, "level " + std::to_string(kLevels));
  EXPECT_EQ(level->textbody, "body " + std::to_string(kLevels));
  ASSERT_EQ(level->atts.size(), 1u);
  ASSERT_NE(level->atts.front().simple, nullptr);
  EXPECT_EQ(level->atts.front().simple->data, "deepest data");
  EXPECT_TRUE(entries().empty());

  // One level more is refused before anything of the last level is made; the caller does not
  // save the message.
  {
    mpmessage m(inbox, book->book(), nullptr);
    ASSERT_NE(m.m_pMessage, nullptr);
    const nfmessage in = nested(kLevels + 1);
    EXPECT_EQ(m.nf2mp(&in), mpattachments::kTooDeep);
  }
  const std::vector<std::string> got = entries();
  // Stops the test on an empty list, for which front() and back() would be undefined.
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), entry(mpattachments::kTooDeep, "attached message nesting",
                               "mpattachments::SetAttachment"));
  // Every level on the way out adds its steps, so only the two ends are compared: the refusal at
  // the deepest point and the last step of the outermost message.
  EXPECT_EQ(got.back(), entry(mpattachments::kTooDeep, "atts.nf2mp", "mpmessage::nf2mp"));
  // The one message is the hundred-level one saved above. The refused message was dropped without
  // being saved.
  EXPECT_EQ(inbox_count(), 1u);
}

}  // namespace
