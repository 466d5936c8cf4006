// Messages through the public interfaces: property types, missing properties, creation,
// named properties, entry ids, damaged files, streams.
#include <fstream>

#include "mapi_test_base.h"

namespace {

// Splits a 64-bit time into its halves: 0x01D9000012345678 gives low 0x12345678 and high
// 0x01D90000.
FILETIME ft(uint64_t t) { return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }

// Sets eight properties of different types, saves, and reads them through a second message object
// opened by entry id, so the values must have passed through the store.
TEST_F(MapiTest, EveryPropertyTypeRoundTripsThroughASavedMessage) {
  char s1[] = "\xCF\xF0\xE8\xE2\xE5\xF2", s2[] = "two";  // "Привет" in windows-1251
  char *strs[] = {s1, s2};
  // The leading 0 and the 0xFF show that binary values are kept by length and not cut at a null or
  // treated as text.
  BYTE b1[] = {0, 1, 0xFF}, b2[] = {7};
  SBinary bins[] = {{3, b1}, {1, b2}};
  LONG longs[] = {-5, 7};
  SPropValue v[8] = {};
  v[0].ulPropTag = PR_SUBJECT_A, v[0].Value.lpszA = s1;
  v[1].ulPropTag = PR_INTERNET_CPID, v[1].Value.l = 1251;
  v[2].ulPropTag = PROP_TAG(PT_BOOLEAN, 0x6700), v[2].Value.b = 1;
  v[3].ulPropTag = PR_CLIENT_SUBMIT_TIME, v[3].Value.ft = ft(0x01D9000012345678ull);
  v[4].ulPropTag = PR_SENDER_ENTRYID, v[4].Value.bin = {3, b1};
  v[5].ulPropTag = PR_EMS_AB_PROXY_ADDRESSES_A, v[5].Value.MVszA = {2, strs};
  v[6].ulPropTag = PR_ADDITIONAL_REN_ENTRYIDS, v[6].Value.MVbin = {2, bins};
  v[7].ulPropTag = PROP_TAG(PT_MV_LONG, 0x6701), v[7].Value.MVl = {2, longs};
  IMessage *m = nullptr;
  ASSERT_EQ(inbox->CreateMessage(nullptr, 0, &m), S_OK);
  ASSERT_EQ(m->SetProps(8, v, nullptr), S_OK);
  ASSERT_EQ(m->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  // The entry id is taken after the save and before the release, because the message is found
  // again by it alone.
  std::string eid = entryid_of(m);
  m->Release();

  IMessage *back = open_message(inbox, eid);
  ASSERT_NE(back, nullptr);
  // A tag array with room for exactly eight tags. It has the layout of SPropTagArray, which is why
  // the cast in the GetProps call works.
  SizedSPropTagArray(8, tags) = {8, {}};
  for (int k = 0; k < 8; ++k) tags.aulPropTag[k] = v[k].ulPropTag;
  ULONG n = 0;
  LPSPropValue got = nullptr;
  ASSERT_EQ(back->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, &got), S_OK);
  ASSERT_EQ(n, 8u);
  // A property that could not be read would come back with type PT_ERROR, so comparing whole tags
  // checks both its presence and its type.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(got[k].ulPropTag, v[k].ulPropTag) << k;
  EXPECT_STREQ(got[0].Value.lpszA, s1);
  EXPECT_EQ(got[1].Value.l, 1251);
  EXPECT_EQ(got[2].Value.b, 1);
  EXPECT_EQ(got[3].Value.ft.dwHighDateTime, 0x01D90000u);
  EXPECT_EQ(got[3].Value.ft.dwLowDateTime, 0x12345678u);
  // Compared with an explicit length, because b1 starts with a 0 byte and would look empty as a C
  // string.
  EXPECT_EQ(std::string((char *)got[4].Value.bin.lpb, got[4].Value.bin.cb),
            std::string((char *)b1, 3));
  ASSERT_EQ(got[5].Value.MVszA.cValues, 2u);
  EXPECT_STREQ(got[5].Value.MVszA.lppszA[0], s1);
  EXPECT_STREQ(got[5].Value.MVszA.lppszA[1], s2);
  ASSERT_EQ(got[6].Value.MVbin.cValues, 2u);
  EXPECT_EQ(got[6].Value.MVbin.lpbin[1].cb, 1u);
  EXPECT_EQ(got[6].Value.MVbin.lpbin[1].lpb[0], 7);
  ASSERT_EQ(got[7].Value.MVl.cValues, 2u);
  EXPECT_EQ(got[7].Value.MVl.lpl[0], -5);
  // One call frees the array together with the strings and binaries its values point to, so got
  // must not be read after it.
  MAPIFreeBuffer(got);

  // The 8-bit text read as wide text is converted from the profile's code page.
  SizedSPropTagArray(1, wide) = {1, {PROP_TAG(PT_UNICODE, 0x0037)}};
  ASSERT_EQ(back->GetProps(reinterpret_cast<LPSPropTagArray>(&wide), 0, &n, &got), S_OK);
  EXPECT_EQ(std::u16string(got[0].Value.lpszW), u"Привет");
  MAPIFreeBuffer(got);
  back->Release();
}

// GetProps answers with one value per asked tag, in the asked order. A missing property does not
// fail the call but turns its own entry into an error.
TEST_F(MapiTest, MissingPropertiesComeBackAsErrorsWithTheWarning) {
  IMessage *m = saved_message("present");
  SizedSPropTagArray(3, tags) = {3, {PR_SUBJECT_A, PR_BODY_A, PR_SENDER_NAME_A}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  ASSERT_EQ(m->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, &v),
            MAPI_W_ERRORS_RETURNED);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(v[0].ulPropTag, PR_SUBJECT_A);
  // The entry keeps the property id 0x1000 of the body and only its type becomes PT_ERROR. The
  // value then holds the error code, not text.
  EXPECT_EQ(v[1].ulPropTag, PROP_TAG(PT_ERROR, 0x1000));
  EXPECT_EQ(v[1].Value.err, MAPI_E_NOT_FOUND);
  EXPECT_EQ(v[2].ulPropTag, PROP_TAG(PT_ERROR, 0x0C1A));
  MAPIFreeBuffer(v);
  // Deleting a property makes it missing again.
  SizedSPropTagArray(1, del) = {1, {PR_SUBJECT_A}};
  // The deletion is visible at once on the open message, without SaveChanges.
  ASSERT_EQ(m->DeleteProps(reinterpret_cast<LPSPropTagArray>(&del), nullptr), S_OK);
  EXPECT_EQ(get_text(m, PR_SUBJECT_A), "<missing>");
  m->Release();
}

// A message that was created and given a subject must not count as a row until SaveChanges, and
// releasing it unsaved must leave nothing behind.
TEST_F(MapiTest, ACreatedMessageAppearsInItsFolderOnlyWhenSaved) {
  IMessage *m = nullptr;
  ASSERT_EQ(inbox->CreateMessage(nullptr, 0, &m), S_OK);
  set_text(m, PR_SUBJECT_A, "draft");
  EXPECT_EQ(row_count(inbox), 0u);
  m->Release();  // released unsaved: never stored
  EXPECT_EQ(row_count(inbox), 0u);
  IMessage *s = saved_message("kept");
  EXPECT_EQ(row_count(inbox), 1u);
  s->Release();
}

// Three names get ids through a message, and a second logon must find the same ids through the
// store, so the mapping belongs to the store and outlives the session.
TEST_F(MapiTest, NamedPropertiesKeepTheirIdsAcrossLogons) {
  WCHAR archived[] = u"archived", other[] = u"other";
  // b starts as a copy of a, with its set and kind, and only the name is replaced below. c is
  // named by a number, so its Kind union holds lID instead of a string pointer.
  MAPINAMEID a{const_cast<GUID *>(&PS_PUBLIC_STRINGS), MNID_STRING, {}},
      b = a, c{const_cast<GUID *>(&PS_MAPI), MNID_ID, {}};
  a.Kind.lpwstrName = archived;
  b.Kind.lpwstrName = other;
  c.Kind.lID = 0x8501;
  LPMAPINAMEID names[] = {&a, &b, &c};
  IMessage *m = saved_message("named");
  LPSPropTagArray none = nullptr;
  // Without MAPI_CREATE an unknown name gives a tag of type PT_ERROR and the warning. The array is
  // allocated all the same and has to be freed.
  ASSERT_EQ(m->GetIDsFromNames(1, names, 0, &none), MAPI_W_ERRORS_RETURNED);  // not yet made
  EXPECT_EQ(PROP_TYPE(none->aulPropTag[0]), PT_ERROR);
  MAPIFreeBuffer(none);
  LPSPropTagArray first = nullptr;
  ASSERT_EQ(m->GetIDsFromNames(3, names, MAPI_CREATE, &first), S_OK);
  // Ids are handed out upward from 0x8000 in the order of the names asked for. The exact values
  // hold only because the store has no named properties before this call.
  EXPECT_EQ(PROP_ID(first->aulPropTag[0]), 0x8000u);
  EXPECT_EQ(PROP_ID(first->aulPropTag[1]), 0x8001u);
  EXPECT_EQ(PROP_ID(first->aulPropTag[2]), 0x8002u);
  SPropValue mark{};
  // The type of a named property is the caller's choice. The macro keeps the id and replaces the
  // low 16 bits: id 0x8000 with PT_BINARY (0x0102) becomes 0x80000102.
  mark.ulPropTag = CHANGE_PROP_TYPE(first->aulPropTag[0], PT_BINARY);
  // The length 9 is the eight characters and the closing null.
  mark.Value.bin = {9, (LPBYTE) "tamrel20"};
  ASSERT_EQ(m->SetProps(1, &mark, nullptr), S_OK);
  ASSERT_EQ(m->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  std::string eid = entryid_of(m);
  m->Release();

  IMAPISession *s2 = nullptr;
  ASSERT_EQ(logon(&s2), S_OK);
  IMsgStore *st2 = nullptr;
  ASSERT_EQ(open_store_by_name(s2, "Mailbox - Alice", &st2), S_OK);
  LPSPropTagArray again = nullptr;
  // Flags 0 forbids making new ids, so S_OK means that all three names were found.
  ASSERT_EQ(st2->GetIDsFromNames(3, names, 0, &again), S_OK);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(again->aulPropTag[k], first->aulPropTag[k]);
  MAPIFreeBuffer(again);
  MAPIFreeBuffer(first);
  st2->Release();
  s2->Release();
}

// The first four bytes of an entry id are flags and do not identify the object. Ids that differ
// only there must compare equal and open the same message.
TEST_F(MapiTest, CompareEntryIDsIgnoresTheFlagBytes) {
  IMessage *m1 = saved_message("one"), *m2 = saved_message("two");
  std::string e1 = entryid_of(m1), e2 = entryid_of(m2), flagged = e1;
  // Changes the first and the last of the four flag bytes, the two ends of the range to be
  // ignored.
  flagged[0] = '\x01';
  flagged[3] = '\x80';
  struct Case {
    std::string a, b;
    ULONG same;
  } cases[] = {{e1, e1, 1}, {e1, flagged, 1}, {e1, e2, 0}, {e1, e1.substr(0, 20), 0}};
  for (const auto &c : cases) {
    // Starts at 2, which is neither answer, so a call that leaves the result untouched fails in
    // each case.
    ULONG r = 2;
    ASSERT_EQ(session->CompareEntryIDs(c.a.size(), (LPENTRYID)c.a.data(), c.b.size(),
                                       (LPENTRYID)c.b.data(), 0, &r),
              S_OK);
    EXPECT_EQ(r, c.same);
  }
  // The flagged id opens the same message.
  IMessage *again = open_message(inbox, flagged);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(get_text(again, PR_SUBJECT_A), "one");
  again->Release();
  m1->Release();
  m2->Release();
}

// Damages one stored message behind the store's back. Opening it must report corrupt data, while
// its neighbour and the table of the folder go on working.
TEST_F(MapiTest, ADamagedMessageFileIsCorruptDataAndOthersStayReadable) {
  IMessage *good = saved_message("good"), *bad = saved_message("bad");
  std::string eg = entryid_of(good), eb = entryid_of(bad);
  good->Release();
  bad->Release();
  // Cut the second message's file in half.
  for (auto &f : std::filesystem::recursive_directory_iterator(fx.home)) {
    if (f.path().extension() != ".json") continue;
    std::ifstream in(f.path());
    // The whole text is read into memory before the same file is truncated below; the half written
    // back has to come from this copy.
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The file is recognised by its content, the subject in JSON quotes, so the test does not
    // depend on how message files are named.
    if (text.find("\"bad\"") == std::string::npos) continue;
    std::ofstream(f.path(), std::ios::trunc) << text.substr(0, text.size() / 2);
  }
  // open_message reports its result through hr. It starts as S_OK, so a result that was never set
  // would fail the check for corrupt data.
  HRESULT hr = S_OK;
  open_message(inbox, eb, &hr);
  EXPECT_EQ(hr, MAPI_E_CORRUPT_DATA);
  IMessage *again = open_message(inbox, eg, &hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(get_text(again, PR_SUBJECT_A), "good");
  again->Release();
  // The contents table lists both; the damaged one's other columns carry the error.
  IMAPITable *t = nullptr;
  ASSERT_EQ(inbox->GetContentsTable(0, &t), S_OK);
  SizedSPropTagArray(2, cols) = {2, {PR_ENTRYID, PR_SUBJECT_A}};
  LPSRowSet rows = nullptr;
  ASSERT_EQ(HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows),
            S_OK);
  ASSERT_EQ(rows->cRows, 2u);
  // Row 1 is expected to be the message saved second, the damaged one. Its subject column keeps
  // the id 0x0037 but has the error type and the error code as value.
  EXPECT_EQ(rows->aRow[1].lpProps[1].ulPropTag, PROP_TAG(PT_ERROR, 0x0037));
  EXPECT_EQ(rows->aRow[1].lpProps[1].Value.err, MAPI_E_CORRUPT_DATA);
  FreeProws(rows);
  t->Release();
}

// Writes an HTML body through a stream, tries to grow it past the limit in two ways, and then
// checks that the refused calls changed nothing in what is saved.
TEST_F(MapiTest, BodyStreamsRoundTripAndRefuseMoreThan4GiB) {
  IMessage *m = saved_message("body");
  IUnknown *u = nullptr;
  // Without MAPI_CREATE a missing property cannot be opened as a stream. The second call makes it
  // and asks for write access.
  ASSERT_EQ(m->OpenProperty(PR_BODY_HTML_A, &IID_IStream, 0, 0, &u), MAPI_E_NOT_FOUND);
  ASSERT_EQ(
      m->OpenProperty(PR_BODY_HTML_A, &IID_IStream, STGM_READWRITE, MAPI_CREATE | MAPI_MODIFY, &u),
      S_OK);
  auto *st = static_cast<IStream *>(u);
  // 0x98 has no character in windows-1251, so a conversion through the profile's code page could
  // not keep it.
  std::string html = "<p>\xD0\x98</p>";  // bytes pass unchanged, also 0x98
  ULONG put = 0;
  ASSERT_EQ(st->Write(html.data(), html.size(), &put), S_OK);
  // 0x100000000 is 2^32, exactly 4 GiB, one more than a 32-bit length can hold.
  ULARGE_INTEGER huge{0x100000000ull};
  EXPECT_EQ(st->SetSize(huge), MAPI_E_TOO_BIG);
  // Seeking to 0xFFFFFFFF is allowed, as it adds no data. One byte written there would make the
  // stream 0x100000000 bytes long, so the write is what gets refused.
  LARGE_INTEGER far{0xFFFFFFFFll};
  ASSERT_EQ(st->Seek(far, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(st->Write("x", 1, &put), MAPI_E_TOO_BIG);
  // Commit hands the stream's content to the message, and SaveChanges then stores the message. The
  // read below through a fresh object needs both.
  ASSERT_EQ(st->Commit(STGC_DEFAULT), S_OK);
  st->Release();
  ASSERT_EQ(m->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  std::string eid = entryid_of(m);
  m->Release();

  IMessage *back = open_message(inbox, eid);
  ASSERT_EQ(back->OpenProperty(PR_BODY_HTML_A, &IID_IStream, 0, 0, &u), S_OK);
  st = static_cast<IStream *>(u);
  STATSTG stat;
  // STATFLAG_NONAME leaves the name out, so there is no string to free afterwards.
  ASSERT_EQ(st->Stat(&stat, STATFLAG_NONAME), S_OK);
  // The size is still that of the HTML alone, so neither the refused SetSize nor the refused Write
  // left a trace.
  ASSERT_EQ(stat.cbSize.QuadPart, html.size());
  std::string got(html.size(), '\0');
  ULONG read = 0;
  ASSERT_EQ(st->Read(got.data(), got.size(), &read), S_OK);
  EXPECT_EQ(got, html);
  st->Release();
  back->Release();
}

// Text asked for without a type (every property, or PT_UNSPECIFIED) comes back wide with
// MAPI_UNICODE, from the code page; without it as stored. A typed tag keeps its type.
TEST_F(MapiTest, GetPropsWithMapiUnicodeGivesUntypedTextWide) {
  IMessage *m = saved_message("\xCF\xF0\xE8\xE2\xE5\xF2");  // "Привет" in windows-1251
  struct Case {
    const char *name;
    std::vector<ULONG> tags;  // empty: every property
    ULONG flags;
    ULONG want;
  } cases[] = {
      {"all, wide", {}, MAPI_UNICODE, PR_SUBJECT_W},
      {"all, as stored", {}, 0, PR_SUBJECT_A},
      {"unspecified, wide", {PROP_TAG(PT_UNSPECIFIED, 0x0037)}, MAPI_UNICODE, PR_SUBJECT_W},
      {"unspecified, as stored", {PROP_TAG(PT_UNSPECIFIED, 0x0037)}, 0, PR_SUBJECT_A},
      {"typed 8-bit", {PR_SUBJECT_A}, MAPI_UNICODE, PR_SUBJECT_A},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A vector of ULONG has the layout of a tag array, the count first and then the tags: one
    // untyped subject tag is {1, 0x00370000}.
    std::vector<ULONG> buf{static_cast<ULONG>(c.tags.size())};
    buf.insert(buf.end(), c.tags.begin(), c.tags.end());
    ULONG n = 0;
    LPSPropValue v = nullptr;
    // A null tag array asks for every property. An empty array is a different request, so the
    // empty case is passed as null.
    ASSERT_EQ(m->GetProps(c.tags.empty() ? nullptr : reinterpret_cast<LPSPropTagArray>(buf.data()),
                          c.flags, &n, &v),
              S_OK);
    const SPropValue *subject = nullptr;
    // With every property returned the position of the subject is not known, so it is searched by
    // id alone. Its type is what the test checks next.
    for (ULONG k = 0; k < n; ++k)
      if (PROP_ID(v[k].ulPropTag) == 0x0037) subject = &v[k];
    ASSERT_NE(subject, nullptr);
    EXPECT_EQ(subject->ulPropTag, c.want);
    // The type decides which member of the value union may be read: lpszW for the wide tag, lpszA
    // otherwise.
    if (c.want == PR_SUBJECT_W)
      EXPECT_EQ(std::u16string(subject->Value.lpszW), u"Привет");
    else
      EXPECT_STREQ(subject->Value.lpszA, "\xCF\xF0\xE8\xE2\xE5\xF2");
    MAPIFreeBuffer(v);
  }
  m->Release();
}

// Named properties as "<set> s:<name>" or "<set> i:<id>", set "pub" or "mapi"; "-" for none.
std::string name_text(const MAPINAMEID *n) {
  if (!n) return "-";
  std::string set = IsEqualGUID(*n->lpguid, PS_PUBLIC_STRINGS) ? "pub"
                    : IsEqualGUID(*n->lpguid, PS_MAPI)         ? "mapi"
                                                               : "?";
  // A name by number is printed in decimal, so the id 0x8501 appears as "i:34049" in the expected
  // lists below.
  if (n->ulKind == MNID_ID) return set + " i:" + std::to_string(n->Kind.lID);
  std::string s;
  // Each wide character is narrowed by a plain cast, which is enough for ASCII names such as
  // "archived".
  for (const WCHAR *w = n->Kind.lpwstrName; *w; ++w) s += static_cast<char>(*w);
  return set + " s:" + s;
}

// Ids made by GetIDsFromNames give their names back through another logon: asked by tag
// (an id without a name gives a null entry and the warning), or all of them, of one set, or
// of one kind.
TEST_F(MapiTest, GetNamesFromIDsGivesBackTheNamesOfTheIds) {
  WCHAR archived[] = u"archived";
  MAPINAMEID a{const_cast<GUID *>(&PS_PUBLIC_STRINGS), MNID_STRING, {}},
      b{const_cast<GUID *>(&PS_MAPI), MNID_ID, {}};
  a.Kind.lpwstrName = archived;
  b.Kind.lID = 0x8501;
  LPMAPINAMEID made[] = {&a, &b};
  LPSPropTagArray ids = nullptr;
  ASSERT_EQ(store->GetIDsFromNames(2, made, MAPI_CREATE, &ids), S_OK);
  // The two tags are copied out because the cases below need them after the buffer is freed.
  const ULONG pub = ids->aulPropTag[0], mapi = ids->aulPropTag[1];
  MAPIFreeBuffer(ids);

  IMAPISession *s2 = nullptr;
  ASSERT_EQ(logon(&s2), S_OK);
  IMsgStore *st2 = nullptr;
  ASSERT_EQ(open_store_by_name(s2, "Mailbox - Alice", &st2), S_OK);
  IMessage *m = saved_message("names");
  struct Case {
    const char *name;
    std::vector<ULONG> tags;  // empty: all
    const GUID *set;
    ULONG flags;
    HRESULT hr;
    std::vector<std::string> want;
  } cases[] = {
      {"by tag",
       {mapi, PROP_TAG(PT_LONG, 0x9FFF), pub},
       nullptr,
       0,
       MAPI_W_ERRORS_RETURNED,
       {"mapi i:34049", "-", "pub s:archived"}},
      {"by tag in another set", {mapi}, &PS_PUBLIC_STRINGS, 0, MAPI_W_ERRORS_RETURNED, {"-"}},
      {"all", {}, nullptr, 0, S_OK, {"pub s:archived", "mapi i:34049"}},
      {"all of a set", {}, &PS_MAPI, 0, S_OK, {"mapi i:34049"}},
      {"all without strings", {}, nullptr, MAPI_NO_STRINGS, S_OK, {"mapi i:34049"}},
      {"all without ids", {}, nullptr, MAPI_NO_IDS, S_OK, {"pub s:archived"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The store and a message in it must give the same answers, since they share one mapping.
    for (IMAPIProp *obj : std::vector<IMAPIProp *>{st2, m}) {
      std::vector<char> buf(CbNewSPropTagArray(c.tags.size() + 1));
      auto *asked = reinterpret_cast<LPSPropTagArray>(buf.data());
      asked->cValues = static_cast<ULONG>(c.tags.size());
      std::copy(c.tags.begin(), c.tags.end(), asked->aulPropTag);
      // This pointer goes in and comes out. Given tags stay in the local buffer; null asks for all
      // names, and the call then allocates an array of their tags. Only that array may go to
      // MAPIFreeBuffer, hence the branch below.
      LPSPropTagArray tags = c.tags.empty() ? nullptr : asked;
      ULONG count = 0;
      LPMAPINAMEID *names = nullptr;
      ASSERT_EQ(obj->GetNamesFromIDs(&tags, const_cast<GUID *>(c.set), c.flags, &count, &names),
                c.hr);
      std::vector<std::string> got;
      // The names are turned into strings of their own here, before the one call below frees the
      // array and the names in it.
      for (ULONG k = 0; k < count; ++k) got.push_back(name_text(names[k]));
      EXPECT_EQ(got, c.want);
      if (c.tags.empty()) {  // the tags of the names came back too, in the same order
        ASSERT_NE(tags, nullptr);
        ASSERT_EQ(tags->cValues, count);
        for (ULONG k = 0; k < count; ++k)
          EXPECT_EQ(PROP_ID(tags->aulPropTag[k]),
                    PROP_ID(names[k]->ulKind == MNID_ID ? mapi : pub));
        MAPIFreeBuffer(tags);
      }
      MAPIFreeBuffer(names);
    }
  }
  // No names asked for: the ids of all of them.
  LPSPropTagArray all = nullptr;
  ASSERT_EQ(st2->GetIDsFromNames(0, nullptr, 0, &all), S_OK);
  ASSERT_EQ(all->cValues, 2u);
  EXPECT_EQ(PROP_ID(all->aulPropTag[0]), PROP_ID(pub));
  EXPECT_EQ(PROP_ID(all->aulPropTag[1]), PROP_ID(mapi));
  MAPIFreeBuffer(all);
  m->Release();
  st2->Release();
  s2->Release();
}

// The whole content of a property stream, or the result of opening it.
HRESULT read_stream(IMAPIProp *obj, ULONG tag, std::string &out) {
  IUnknown *u = nullptr;
  HRESULT hr = obj->OpenProperty(tag, &IID_IStream, 0, 0, &u);
  // On failure out keeps its old content, so the failing case of the test below sees the empty
  // string it started with.
  if (hr != S_OK) return hr;
  auto *st = static_cast<IStream *>(u);
  out.clear();
  char buf[256];
  // Reads in pieces of 256 bytes. At the end of the stream Read can still return S_OK, so a count
  // of 0 is what ends the loop.
  for (ULONG n = 0; st->Read(buf, sizeof buf, &n) == S_OK && n > 0;) out.append(buf, n);
  st->Release();
  return S_OK;
}

// A text body written wide reads back wide as UTF-16 and as 8-bit text in the code page
// PR_INTERNET_CPID names (the profile's without it); a code page lacking a character of it
// gives MAPI_E_BAD_CHARWIDTH. An 8-bit body reads wide from that code page.
TEST_F(MapiTest, BodyStreamsOpenInEitherWidthInTheMessageCodePage) {
  const std::u16string wide = u"Привет €";
  // The same text as raw bytes: eight UTF-16 units, so 16 bytes. The length is given explicitly
  // because the space has a zero byte in it.
  const std::string wide_bytes(reinterpret_cast<const char *>(wide.data()), wide.size() * 2);
  struct Case {
    const char *name;
    ULONG write_tag;
    std::string written;
    LONG cpid;  // 0: none
    ULONG read_tag;
    HRESULT hr;
    std::string read;
  } cases[] = {
      {"wide as utf-8", PR_BODY_W, wide_bytes, 65001, PR_BODY_A, S_OK,
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x82\xAC"},
      {"wide as windows-1251", PR_BODY_W, wide_bytes, 1251, PR_BODY_A, S_OK,
       "\xCF\xF0\xE8\xE2\xE5\xF2 \x88"},
      {"wide in the profile's code page", PR_BODY_W, wide_bytes, 0, PR_BODY_A, S_OK,
       "\xCF\xF0\xE8\xE2\xE5\xF2 \x88"},
      {"wide as koi8-r, which lacks the euro", PR_BODY_W, wide_bytes, 20866, PR_BODY_A,
       MAPI_E_BAD_CHARWIDTH, ""},
      {"wide as wide", PR_BODY_W, wide_bytes, 65001, PR_BODY_W, S_OK, wide_bytes},
      {"koi8-r as wide", PR_BODY_A, "\xF0\xD2\xC9\xD7\xC5\xD4", 20866, PR_BODY_W, S_OK,
       std::string(reinterpret_cast<const char *>(u"Привет"), 12)},
  };
  // Each case makes its own message, writes the body in one width and, after saving and reopening,
  // reads it in the width asked for.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    IMessage *m = nullptr;
    ASSERT_EQ(inbox->CreateMessage(nullptr, 0, &m), S_OK);
    // With 0 the property is not set at all, which is different from setting it to 0: the
    // conversion then falls back to the profile's code page.
    if (c.cpid) {
      SPropValue cp{};
      cp.ulPropTag = PR_INTERNET_CPID;
      cp.Value.l = c.cpid;
      ASSERT_EQ(m->SetProps(1, &cp, nullptr), S_OK);
    }
    IUnknown *u = nullptr;
    ASSERT_EQ(
        m->OpenProperty(c.write_tag, &IID_IStream, STGM_READWRITE, MAPI_CREATE | MAPI_MODIFY, &u),
        S_OK);
    auto *st = static_cast<IStream *>(u);
    ULONG put = 0;
    // Write counts bytes, not characters, so a wide body is passed with twice its number of units.
    ASSERT_EQ(st->Write(c.written.data(), static_cast<ULONG>(c.written.size()), &put), S_OK);
    ASSERT_EQ(st->Commit(STGC_DEFAULT), S_OK);
    st->Release();
    ASSERT_EQ(m->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    IMessage *back = open_message(inbox, entryid_of(m));
    m->Release();
    std::string got;
    EXPECT_EQ(read_stream(back, c.read_tag, got), c.hr);
    // Compared in the failing case too, where read_stream must have left got empty.
    EXPECT_EQ(got, c.read);
    back->Release();
  }
}

}  // namespace
