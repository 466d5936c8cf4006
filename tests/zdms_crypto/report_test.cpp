// The stand-alone check with its verification report, against reports written once from the
// documented format for a fixed signature (golden/), and the dump layout.
#include <cstring>

#include "crypto_fixture.h"

namespace crypto_test {
namespace {

// Built from the source directory, so the files are found whatever directory the tests run in.
std::string golden(const std::string &name) {
  return std::string(ZV_SOURCE_DIR) + "/tests/zdms_crypto/golden/" + name;
}

struct Outcome {
  int rc = 0;
  Bytes report;
  std::string error;
};

// The module allocates the report and the error text, so both are copied before they are freed.
// The check takes no context, which is why CCA_free gets a null one. Either output may stay null,
// and its copy is then empty.
Outcome check_run(DWORD flags, const Bytes &data, const Bytes &sig, const Bytes &cert) {
  CcaBlob d{const_cast<BYTE *>(data.data()), DWORD(data.size())};
  CcaBlob s{const_cast<BYTE *>(sig.data()), DWORD(sig.size())};
  CcaBlob c{const_cast<BYTE *>(cert.data()), DWORD(cert.size())};
  CcaBlob report{};
  char *error = nullptr;
  Outcome r;
  r.rc = CCA_test_check_signature(flags, &d, &s, &c, &report, &error);
  if (report.Data) r.report.assign(report.Data, report.Data + report.Length);
  if (error) r.error = error;
  CCA_free(nullptr, report.Data);
  CCA_free(nullptr, error);
  return r;
}

class Report : public ::testing::Test {
 protected:
  Report() {
    Pki::get();  // engine configuration for the module
  }
  // These initialisers run before the constructor body, and every test gets a new fixture object,
  // so a test can't spoil the data for another one.
  Bytes doc = read_file(golden("doc.bin"));
  Bytes sig = read_file(golden("sig.der"));
  Bytes cert = read_file(golden("signer.pem"));
};

TEST_F(Report, GoodSignatureMatchesGoldenBytes) {
  Outcome r = check_run(0, doc, sig, cert);
  EXPECT_EQ(r.rc, 0) << r.error;
  // The comparison is byte for byte, so line ends, spacing and code page count as much as the
  // words.
  EXPECT_EQ(r.report, read_file(golden("report_good.txt")));
  EXPECT_TRUE(r.error.empty());
  Outcome shortened = check_run(CCD_SHORT_DUMP, doc, sig, cert);
  EXPECT_EQ(shortened.rc, 0);
  EXPECT_EQ(shortened.report, read_file(golden("report_good_short.txt")));
}

TEST_F(Report, BrokenSignatureMatchesGoldenBytes) {
  Bytes bad = doc;
  // One changed bit leaves the signature readable but no longer matching the document, which leads
  // to a different code from an undecodable signature.
  bad[50] ^= 1;
  Outcome r = check_run(0, bad, sig, cert);
  // A positive result is the module's error code: a failure, never success.
  EXPECT_EQ(r.rc, 0x4018);
  // A failed check still produces a full report, and its layout is fixed in the same way.
  EXPECT_EQ(r.report, read_file(golden("report_bad.txt")));
  EXPECT_FALSE(r.error.empty());
}

TEST_F(Report, NoReportAndRefusals) {
  Outcome quiet = check_run(CCD_NO_REPORT, doc, sig, cert);
  EXPECT_EQ(quiet.rc, 0);
  EXPECT_TRUE(quiet.report.empty());
  Bytes bad = doc;
  bad[0] ^= 1;
  // Leaving out the report must not hide the failure: the code is the same as with a report.
  Outcome quiet_bad = check_run(CCD_NO_REPORT, bad, sig, cert);
  EXPECT_EQ(quiet_bad.rc, 0x4018);
  EXPECT_TRUE(quiet_bad.report.empty());
  // The flag brings a refusal even though a certificate is passed in, and the reason is given in
  // the error text.
  Outcome no_cert = check_run(CCD_NOT_CERT, doc, sig, cert);
  EXPECT_EQ(no_cert.rc, 0x404E);
  EXPECT_TRUE(no_cert.report.empty());
  EXPECT_FALSE(no_cert.error.empty());
  // The document stands in for the certificate and then for the signature. Neither can be decoded,
  // and the two codes tell which input was at fault.
  Outcome bad_cert = check_run(0, doc, sig, doc);
  EXPECT_EQ(bad_cert.rc, 0x4038);
  Outcome bad_sig = check_run(0, doc, doc, cert);
  EXPECT_EQ(bad_sig.rc, 0x4019);
  EXPECT_TRUE(bad_sig.report.empty());
}

// The dump part of a report for a document of n bytes.
std::string dump_of(size_t n, DWORD flags) {
  Bytes data(n);
  for (size_t i = 0; i < n; ++i) data[i] = uint8_t(i);
  // The stored signature doesn't belong to this data, so the result code is ignored; the dump is
  // written for a failed check too. Each byte equals its offset modulo 256, so a dump line shows
  // which part of the document it came from.
  Outcome r = check_run(flags | 0, data, read_file(golden("sig.der")), read_file(golden("signer.pem")));
  std::string text(r.report.begin(), r.report.end());
  size_t start = text.find(":\r\n") + 3;  // after "...документа:"
  size_t end = text.find("\xC2\xF0\xE5\xEC\xFF");  // "Время": the line after the dump's CR LF
  // The 2 takes off the CR LF that closes the dump, while each row keeps its own. With no data the
  // two positions meet and the result is empty.
  return text.substr(start, end - 2 - start);
}

TEST_F(Report, DumpLayout) {
  const std::string l0 = " 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\r\n";
  const std::string l1 = " 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F\r\n";
  const std::string l5 = " 50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F\r\n";
  const std::string dots = " .. .. .. .. .. .. .. .. .. .. .. .. .. .. .. ..\r\n";
  EXPECT_EQ(dump_of(40, 0), l0 + l1 + " 20 21 22 23 24 25 26 27\r\n");
  EXPECT_EQ(dump_of(40, CCD_SHORT_DUMP), l0 + l1 + " 20 21 22 23 24 25 26 27\r\n");
  // 100 bytes are six full rows of 16 and a row of 4. The short form keeps the first row, puts a
  // single dotted row for rows 1 to 4, and keeps the last full row and the remainder. At 40 bytes
  // there is no row between these, so nothing is left out.
  EXPECT_EQ(dump_of(100, CCD_SHORT_DUMP), l0 + dots + l5 + " 60 61 62 63\r\n");
  EXPECT_EQ(dump_of(32, CCD_SHORT_DUMP), l0 + l1);
  EXPECT_EQ(dump_of(0, 0), "");
}

}  // namespace
}  // namespace crypto_test
