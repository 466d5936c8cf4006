// International domains of addresses, which GMime converts with libidn2, loaded on the first
// conversion in the programs linked as one image.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <string>

namespace {

struct Mailbox {
  std::string addr;      // as GMime reads it
  std::string idn_addr;  // as GMime writes it
};

Mailbox parse_one(const char *text) {
  Mailbox out;
  InternetAddressList *list = internet_address_list_parse(nullptr, text);
  if (list == nullptr) return out;
  if (internet_address_list_length(list) == 1) {
    InternetAddress *address = internet_address_list_get_address(list, 0);
    if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      InternetAddressMailbox *mailbox = INTERNET_ADDRESS_MAILBOX(address);
      out.addr = internet_address_mailbox_get_addr(mailbox);
      out.idn_addr = internet_address_mailbox_get_idn_addr(mailbox);
    }
  }
  g_object_unref(list);
  return out;
}

TEST(GMimeIdn, DomainsConvertBothWays) {
  g_mime_init();
  const struct {
    const char *text, *addr, *idn_addr;
  } rows[] = {
      // Read in its ASCII form, shown in Unicode; written back in the ASCII form.
      {"a@xn--80akhbyknj4f.xn--p1ai", "a@\xD0\xB8\xD1\x81\xD0\xBF\xD1\x8B\xD1\x82\xD0\xB0\xD0\xBD"
                                      "\xD0\xB8\xD0\xB5.\xD1\x80\xD1\x84",
       "a@xn--80akhbyknj4f.xn--p1ai"},
      // Read in Unicode (UTF-8), written in the ASCII form.
      {"a@\xD0\xB8\xD1\x81\xD0\xBF\xD1\x8B\xD1\x82\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5.\xD1\x80\xD1\x84",
       "a@\xD0\xB8\xD1\x81\xD0\xBF\xD1\x8B\xD1\x82\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5.\xD1\x80\xD1\x84",
       "a@xn--80akhbyknj4f.xn--p1ai"},
      {"alice@test.local", "alice@test.local", "alice@test.local"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.text);
    const Mailbox m = parse_one(r.text);
    EXPECT_EQ(m.addr, r.addr);
    EXPECT_EQ(m.idn_addr, r.idn_addr);
  }
}

}  // namespace
