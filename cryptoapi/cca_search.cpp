/*
 * Finds certificates by address or by issuer and serial number, looking in the context's memory
 * store first and walking the other stores only when that does not settle the search. An address
 * search passes through up to three layers: the extadr.cfg mapping, the replacement of
 * certificates that carry a redirect address, and the plain search itself. Results travel as
 * vectors of owned handles, so each layer either passes its handles upward or releases them before
 * failing. A certificate found by serial in the walk is verified and added to the memory store
 * before it is returned.
 */
#include "cca_search.h"

#include <strings.h>

#include <cstring>

#include "capi/capi_error.h"
#include "capi/name_text.h"
#include "cca_checks.h"
#include "cca_error.h"
#include "cca_ext_address.h"
#include "cca_store_walk.h"

namespace {

// Longest part of an alternative name, in bytes, that is compared or copied; the rest is ignored.
constexpr size_t kMaxValue = 4095;

// Null means the type is not kept as an other-name. This includes SMTP, which is matched through
// the certificate's e-mail instead.
const char *type_oid(int type) {
  switch (type) {
    case CCA_ADDRESS_EX:
      return "1.3.6.1.4.1.3670.4.21";
    case CCA_ADDRESS_NOTES:
      return "1.3.6.1.4.1.3670.4.28";
    case kAddressRedirect:
      return "1.3.6.1.4.1.10244.4.5";
    default:
      return nullptr;
  }
}

std::string value_text(const zv::capi::OtherName &on) {
  // The value is cut before conversion, and for two-byte strings also rounded down to an even
  // count so that no half character is converted: 5 bytes become 4, and the limit of 4095 becomes
  // 4094.
  size_t n = on.value.size() < kMaxValue ? on.value.size() : kMaxValue;
  if (on.value_type == V_ASN1_BMPSTRING)
    return zv::capi::ucs2be_to_ansi(on.value.data(), n & ~size_t(1));
  std::string raw(reinterpret_cast<const char *>(on.value.data()), n);
  if (on.value_type == V_ASN1_UTF8STRING) return zv::capi::utf8_to_ansi(raw);
  return raw;
}

bool email_equals(const zv::capi::Certificate &cert, const std::string &address) {
  std::string name = cert.email_name();
  return strcasecmp(name.c_str(), address.c_str()) == 0;
}

}  // namespace

// The address is input for the ordinary types and output for kAddressRedirect, where it must have
// room for kRedirectBufferSize bytes. The return value tells only whether the names could be read;
// the match itself is in *found.
int ZDMS_IsAddressInCert(CryptoApiContext *ctx, PCCA_CERT handle, int type, char *address,
                         int *found) {
  *found = 0;
  const char *oid = type_oid(type);
  std::vector<zv::capi::OtherName> names;
  if (!zv::capi::alt_name_other_names(zdms::cert_of(handle), names)) {
    RecordCcaError(ctx, true, 0x401D, "2.5.29.17", nullptr, "CryptDecodeObject()",
                   "ZDMS_IsAddressInCert()");
    return -1;
  }
  // Tested after decoding, so an undecodable extension is an error even for a type that has no
  // identifier.
  if (!oid) return 0;
  for (const auto &on : names) {
    if (on.oid != oid) continue;
    // A negative value type marks a value that could not be decoded. It fails the call only for
    // the identifier being searched, since other names were skipped above.
    if (on.value_type < 0) {
      zv::capi::set_last_error(zv::capi::kCryptAsn1BadTag);
      RecordCcaError(ctx, true, 0x401D, on.oid.c_str(), nullptr, "CryptDecodeObject()",
                     "ZDMS_IsAddressInCert()");
      return -1;
    }
    std::string text = value_text(on);
    if (type == kAddressRedirect) {
      std::snprintf(address, kRedirectBufferSize, "%s", text.c_str());
      *found = 1;  // a later redirect replaces an earlier one
    } else if (strcasecmp(text.c_str(), address) == 0) {
      *found = 1;
      return 0;
    }
  }
  return 0;
}

namespace zdms {

void release_all(std::vector<PCCA_CERT> &certs) {
  for (PCCA_CERT c : certs) delete c;
  certs.clear();
}

namespace {

// One certificate is enough unless CCA_FLAG_COLLECT_ALL is set; with the flag, collecting goes on
// up to CCA_MAX_FOUND_CERTS.
bool stop_taking(CryptoApiContext *ctx, const std::vector<PCCA_CERT> &out) {
  return out.size() >= CCA_MAX_FOUND_CERTS ||
         (!out.empty() && !(ctx->flags & CCA_FLAG_COLLECT_ALL));
}

// The memory-store pass; -1 on an error of the address test or of a duplication.
int search_memory_store(CryptoApiContext *ctx, int type, const std::string &address,
                        std::vector<PCCA_CERT> &out) {
  if (!ctx->memory_store) return 0;
  for (const auto &cert : ctx->memory_store->certificates()) {
    if (stop_taking(ctx, out)) break;
    bool match;
    if (type == CCA_ADDRESS_SMTP) {
      match = CertMatchesFilter(cert, kFilterEncryptUsage | kFilterTimeValid |
                                          kFilterGostAlgorithms | kFilterNotRevoked) &&
              email_equals(cert, address);
    } else {
      int found = 0;
      // A temporary handle on the stack suits the interface of the test without allocating one for
      // each candidate.
      CCA_CERT_CONTEXT tmp{cert};
      // The test takes a writable pointer, so it gets a copy. It does not write there, because the
      // redirect type never reaches this pass.
      std::string a = address;
      if (ZDMS_IsAddressInCert(ctx, &tmp, type, a.data(), &found) != 0) return -1;
      match = found && CertMatchesFilter(cert, kFilterEncryptUsage | kFilterTimeValid |
                                                   kFilterGostAlgorithms | kFilterNotRevoked);
    }
    // A certificate already in the list is skipped, so duplicates do not use up the limit.
    if (!match || IsCertInList(out, cert)) continue;
    PCCA_CERT dup = make_cert_handle(cert);
    if (!dup) {
      RecordCcaError(ctx, true, 0x4017, nullptr, nullptr, "CertDuplicateCertificateContext()",
                     "FindCertsByAddress()");
      return -1;
    }
    out.push_back(dup);
  }
  return 0;
}

}  // namespace

// On success out holds at least one handle, owned by the caller. On failure it is empty, and
// finding nothing counts as a failure (0x402E).
int FindCertsByAddress(CryptoApiContext *ctx, int type, const std::string &address,
                       std::vector<PCCA_CERT> &out) {
  out.clear();
  if (type != CCA_ADDRESS_SMTP && type != CCA_ADDRESS_EX && type != CCA_ADDRESS_NOTES) {
    char text[32];
    std::snprintf(text, sizeof text, "OTHER_ADDRESS_TYPE_%d", type);
    RecordCcaError(ctx, false, 0x402D, address.c_str(), text, "(AddressType!=SMTP,EX,LOTUS)",
                   "FindCertsByAddress()");
    return -1;
  }
  if (search_memory_store(ctx, type, address, out) != 0) {
    release_all(out);
    return -1;
  }
  // The walk adds to the same vector through arg.result, so what the memory store gave stays in
  // front. It is skipped when that pass has already found enough.
  if (!stop_taking(ctx, out)) {
    EnumArg arg;
    arg.mode = type == CCA_ADDRESS_SMTP ? WalkMode::kFindByEmail : WalkMode::kFindByOtherName;
    arg.result = &out;
    arg.ctx = ctx;
    arg.address = address;
    arg.address_type = type;
    walk_all_stores(arg);
    if (arg.failure) {
      release_all(out);
      return -1;
    }
  }
  if (out.empty()) {
    RecordCcaError(ctx, false, 0x402E, address.c_str(), nullptr, "(!NumberCert)",
                   "FindCertsByAddress()");
    return -1;
  }
  return 0;
}

// Replaces each certificate that carries a redirect address with those found for that address.
// Only one step is followed: the replacements are not examined for redirects of their own. If any
// redirect cannot be resolved, the whole search fails.
int FindCertsWithRedirect(CryptoApiContext *ctx, int type, const std::string &address,
                          std::vector<PCCA_CERT> &out) {
  out.clear();
  std::vector<PCCA_CERT> found;
  if (FindCertsByAddress(ctx, type, address, found) != 0) return -1;
  for (size_t i = 0; i < found.size(); ++i) {
    char redirect[kRedirectBufferSize] = {};
    int has = 0;
    if (ZDMS_IsAddressInCert(ctx, found[i], kAddressRedirect, redirect, &has) != 0) {
      release_all(found);
      release_all(out);
      return -1;
    }
    if (!has) {
      out.push_back(found[i]);
      // The handle now belongs to out. Clearing it here keeps release_all(found) from deleting it
      // a second time, as deleting null does nothing.
      found[i] = nullptr;
      continue;
    }
    std::vector<PCCA_CERT> redirected;
    if (FindCertsByAddress(ctx, CCA_ADDRESS_SMTP, redirect, redirected) != 0) {
      release_all(found);
      release_all(out);
      return -1;
    }
    for (PCCA_CERT c : redirected) out.push_back(c);
  }
  release_all(found);  // the dropped redirecting certificates
  // Several redirects can together exceed the limit that each search keeps by itself. The surplus
  // is deleted from the end, so the earliest finds remain.
  while (out.size() > CCA_MAX_FOUND_CERTS) {
    delete out.back();
    out.pop_back();
  }
  return 0;
}

}  // namespace zdms

namespace {

// The caller's array must have room for CCA_MAX_FOUND_CERTS handles, and their ownership passes to
// it. On failure neither the array nor the count is touched.
int search_into(CryptoApiContext *ctx, int type, const std::string &address, PCCA_CERT *certs,
                int *count) {
  std::vector<PCCA_CERT> found;
  if (zdms::FindCertsWithRedirect(ctx, type, address, found) != 0) return -1;
  for (size_t i = 0; i < found.size(); ++i) certs[i] = found[i];
  *count = int(found.size());
  return 0;
}

}  // namespace

extern "C" ZV_EXPORT int CCA_find_cert_by_address(CryptoApiContext *ctx, int, int type,
                                                  const char *address, PCCA_CERT *certs,
                                                  int *count) {
  *count = 0;
  std::string addr = address ? address : "";
  std::string left, right;
  if (ctx->ext_address) {
    zdms::MapLineReader forced(ctx->ext_address, ctx->ext_address_length);
    // Forced entries are tried before the address itself. The first one that matches, ignoring
    // case, decides the result even when its search fails, so neither the original address nor a
    // fallback is tried after it.
    while (forced.ReadMapLine(">>", left, right)) {
      if (strcasecmp(left.c_str(), addr.c_str()) != 0) continue;
      zdms::log_event("extadr.cfg: " + addr + " is searched as " + right + " (forced)");
      return search_into(ctx, CCA_ADDRESS_SMTP, right, certs, count);
    }
  }
  if (search_into(ctx, type, addr, certs, count) == 0) return 0;
  if (!ctx->ext_address) return -1;
  zdms::MapLineReader fallback(ctx->ext_address, ctx->ext_address_length);
  // Fallback entries matter only after the normal search has failed. Unlike forced ones they are
  // tried in turn until one succeeds, so an address may have several.
  while (fallback.ReadMapLine("==", left, right)) {
    if (strcasecmp(left.c_str(), addr.c_str()) != 0) continue;
    zdms::log_event("extadr.cfg: " + addr + " has no certificate, " + right +
                    " is searched (fallback)");
    if (search_into(ctx, CCA_ADDRESS_SMTP, right, certs, count) == 0) return 0;
  }
  return -1;
}

extern "C" ZV_EXPORT int CCA_find_cert_by_serial(CryptoApiContext *ctx, int,
                                                 const CertIssuerSerial *serial, PCCA_CERT *cert,
                                                 int, const char *) {
  *cert = nullptr;
  std::vector<uint8_t> issuer(serial->Issuer.Data, serial->Issuer.Data + serial->Issuer.Length);
  std::vector<uint8_t> sn(serial->SerialNumber.Data,
                          serial->SerialNumber.Data + serial->SerialNumber.Length);
  // A certificate already in the memory store is returned directly, without the walk and the
  // ZDMS_VerifyCert call below.
  if (ctx->memory_store) {
    if (auto hit = ctx->memory_store->find_by_issuer_serial(issuer, sn)) {
      *cert = zdms::make_cert_handle(hit);
      if (*cert) return 0;
      RecordCcaError(ctx, true, 0x4017, nullptr, nullptr, "CertDuplicateCertificateContext()",
                     "CCA_find_cert_by_serial()");
      return -1;
    }
  }
  zdms::EnumArg arg;
  arg.mode = zdms::WalkMode::kFindBySerial;
  arg.ctx = ctx;
  arg.issuer = issuer;
  arg.serial_le = sn;
  zdms::walk_all_stores(arg);
  if (!arg.FindCert) {
    zv::capi::set_last_error(zv::capi::kCryptNotFound);
    RecordCcaError(ctx, true, 0x4027, nullptr, nullptr, "(!EnumArg.FindCert)",
                   "CCA_find_cert_by_serial()");
    return -1;
  }
  CCA_CERT_CONTEXT found{arg.FindCert};
  // Verification comes before the add, so a certificate that fails it does not enter the memory
  // store, where later searches would find it.
  if (ZDMS_VerifyCert(ctx, &found) != 0) return -1;
  zv::capi::Certificate stored;
  if (!ctx->memory_store ||
      ctx->memory_store->add(arg.FindCert, zv::capi::AddMode::kReplaceExisting, nullptr, &stored) !=
          0) {
    if (!ctx->memory_store) zv::capi::set_last_error(zv::capi::kErrInvalidParameter);
    RecordCcaError(ctx, true, 0x400E, "FindCert", "TMP_MEMORY",
                   "CertAddCertificateContextToStore()", "CCA_find_cert_by_serial()");
    return -1;
  }
  *cert = zdms::make_cert_handle(stored);
  if (!*cert) {
    RecordCcaError(ctx, true, 0x4003, "CertInfo", "TMP_MEMORY",
                   "CertGetSubjectCertificateFromStore()", "CCA_find_cert_by_serial()");
    return -1;
  }
  return 0;
}
