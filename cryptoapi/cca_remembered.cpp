// The remembered personal certificate in the configuration file: [<e-mail>] CertSerialNumber
// (least significant byte first) and CertIssuer (encoded name), both binary values.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capi/capi_error.h"
#include "cca_error.h"
#include "cca_provider.h"
#include "zcom_conf.h"

namespace {

// Upper limit for one stored value. A value that reports a greater length counts as unreadable.
constexpr uint32_t kValueBuffer = 8192;
// The cast makes the code negative (-2147024809), so a test for a result below zero catches it
// along with -1.
constexpr int kEInvalidArg = int(0x80070057);

// Success is decided by the sign bit: 0 and other non-negative codes pass, while 0x80070057
// becomes negative and fails.
bool ok(ResultCode rc) { return int32_t(rc) >= 0; }

// One value into a new allocation; false when the key cannot be read.
bool read_value(const char *key, const char *section, std::vector<uint8_t> &out) {
  const ConfigServer *server = nullptr;
  const char *path = nullptr;
  ConfigNode *parsed = nullptr;
  // Yields either an already parsed configuration or a server and path. A non-null parsed node
  // takes precedence both here and when writing, so reads and writes address the same source.
  ZCONF_GetParam(&server, &path, &parsed);
  out.assign(kValueBuffer, 0);
  // Passed in as the capacity and read back as the value's size, to which the buffer is then cut.
  uint32_t length = kValueBuffer;
  ResultCode rc = parsed ? ZCONF_GetBinEx(parsed, section, key, out.data(), &length)
                         : ZCONF_GetBin(server, path, section, key, out.data(), &length);
  if (!ok(rc) || length > kValueBuffer) return false;
  out.resize(length);
  return true;
}

}  // namespace

int ZDMS_ReadSerNumFromRegistry(CryptoApiContext *ctx, CcaBlob *serial, CcaBlob *issuer) {
  if (!ctx || !serial || !issuer) return kEInvalidArg;
  *serial = CcaBlob{nullptr, 0};
  *issuer = CcaBlob{nullptr, 0};
  // A context without an e-mail still needs a non-null section name for the calls below.
  const char *section = ctx->email ? ctx->email : "";
  std::vector<uint8_t> sn, is;
  // The first key that cannot be read means nothing is remembered.
  if (!read_value("CertSerialNumber", section, sn) || !read_value("CertIssuer", section, is))
    return 0;
  // A stored value of zero length gets a non-null buffer with Length 0, whereas a value that could
  // not be read leaves Data null.
  if (!zdms::hand_out(ctx, sn.data(), sn.size(), serial, "ZDMS_ReadSerNumFromRegistry()"))
    return -1;
  if (!zdms::hand_out(ctx, is.data(), is.size(), issuer, "ZDMS_ReadSerNumFromRegistry()")) {
    // The caller gets both blobs or neither, so the serial already handed out is taken back when
    // the issuer cannot be allocated.
    std::free(serial->Data);
    *serial = CcaBlob{nullptr, 0};
    return -1;
  }
  return 0;
}

int ZDMS_WriteSerNumToRegistry(CryptoApiContext *ctx, const CcaBlob *serial,
                               const CcaBlob *issuer) {
  if (!ctx || !serial || !issuer) return kEInvalidArg;
  const ConfigServer *server = nullptr;
  const char *path = nullptr;
  ConfigNode *parsed = nullptr;
  ZCONF_GetParam(&server, &path, &parsed);
  const char *section = ctx->email ? ctx->email : "";
  // The serial is written before the issuer, and the loop stops at the first key that fails.
  for (auto [key, blob] : {std::pair{"CertSerialNumber", serial}, std::pair{"CertIssuer", issuer}}) {
    ResultCode rc = parsed ? ZCONF_PutBin(parsed, section, key, blob->Data, int(blob->Length))
                           : ZCONF_SetBin(server, path, section, key, blob->Data,
                                          int(blob->Length));
    if (!ok(rc)) {
      // The error text names the exact entry: for a section S and a failed issuer it reads
      // S->CertIssuer.
      std::string where = std::string(section) + "->" + key;
      zv::capi::set_last_error(rc);
      RecordCcaError(ctx, true, 0x4007, path ? path : "", where.c_str(), "ZCONF_SetBin()",
                     "ZDMS_WriteSerNumToRegistry()");
      return -1;
    }
  }
  return 0;
}
