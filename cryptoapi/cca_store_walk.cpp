/*
 * Walks the system certificate stores in order and applies one search mode to each, keeping its
 * progress in a shared EnumArg. walk_all_stores asks goal_reached before each store, then
 * apply_mode looks for an issuer and serial or passes address matches to take, which filters,
 * verifies and collects them. The revocation test leaves this path: is_cert_revoked looks at all
 * stores together, because a list and its issuer may lie in different ones. Stores that cannot be
 * opened are logged and skipped.
 */
#include "cca_store_walk.h"

#include <strings.h>

#include "capi/capi_error.h"
#include "capi/cert_store.h"
#include "capi/system_stores.h"
#include "cca_checks.h"
#include "cca_error.h"
#include "cca_search.h"
#include "jlog/jlog.h"
#include "zcom_base.h"

namespace zdms {

namespace {

constexpr size_t kMaxFound = CCA_MAX_FOUND_CERTS;
constexpr size_t kMaxEmailName = 4096;

// Without CCA_FLAG_COLLECT_ALL the first certificate taken ends the search; with it, collecting
// goes on up to kMaxFound.
bool full(const EnumArg &arg) {
  size_t n = arg.result->size();
  return n >= kMaxFound || (n >= 1 && !(arg.ctx->flags & CCA_FLAG_COLLECT_ALL));
}

// Subject e-mail attributes must equal the address exactly, while the certificate's e-mail name is
// compared without regard to case. The otherName mode ignores subject_pass.
bool address_matches(EnumArg &arg, const zv::capi::Certificate &cert, bool subject_pass) {
  if (arg.mode == WalkMode::kFindByOtherName) {
    int found = 0;
    CCA_CERT_CONTEXT tmp{cert};
    // A private copy, because ZDMS_IsAddressInCert takes a writable char pointer.
    std::string address = arg.address;
    if (ZDMS_IsAddressInCert(arg.ctx, &tmp, arg.address_type, address.data(), &found) != 0)
      return false;
    return found != 0;
  }
  if (subject_pass) {
    for (const auto &attr : cert.subject_email_attributes())
      if (attr == arg.address) return true;
    return false;
  }
  std::string name = cert.email_name();
  if (name.size() > kMaxEmailName) name.resize(kMaxEmailName);
  return strcasecmp(name.c_str(), arg.address.c_str()) == 0;
}

// Takes a matching certificate: filter, not yet taken, chain and revocation check; then into
// the memory store and a duplicate into the result.
void take(EnumArg &arg, const zv::capi::Certificate &cert) {
  if (full(arg)) return;
  if (!CertMatchesFilter(cert, kFilterEncryptUsage | kFilterGostAlgorithms)) return;
  // The same certificate can turn up in several stores, or in both passes of search_store. Testing
  // this before ZDMS_VerifyCert spares a repeated chain check.
  if (IsCertInList(*arg.result, cert)) return;
  CCA_CERT_CONTEXT tmp{cert};
  if (ZDMS_VerifyCert(arg.ctx, &tmp) != 0) return;
  if (arg.ctx->memory_store) arg.ctx->memory_store->add(cert, zv::capi::AddMode::kKeepExisting);
  PCCA_CERT dup = make_cert_handle(cert);
  if (!dup) {
    RecordCcaError(arg.ctx, true, 0x4017, nullptr, nullptr, "CertDuplicateCertificateContext()",
                   "EnumPhysicalStoreCallback()");
    // Makes goal_reached stop the walk; certificates already in the result stay there for the
    // caller to release.
    arg.failure = 1;
    return;
  }
  arg.result->push_back(dup);
}

// An e-mail search goes through the store twice, so a subject attribute match is taken ahead of an
// e-mail name match. This preference holds within one store: an earlier store's second pass still
// comes before a later store's first.
void search_store(EnumArg &arg, const std::vector<zv::capi::Certificate> &certs) {
  if (arg.mode == WalkMode::kFindByEmail) {
    for (const auto &c : certs)
      if (!full(arg) && !arg.failure && address_matches(arg, c, true)) take(arg, c);
  }
  for (const auto &c : certs)
    if (!full(arg) && !arg.failure && address_matches(arg, c, false)) take(arg, c);
}

void apply_mode(EnumArg &arg, const std::vector<zv::capi::Certificate> &certs) {
  switch (arg.mode) {
    case WalkMode::kFindBySerial:
      for (const auto &c : certs) {
        if (arg.FindCert) break;
        if (c.same_issuer_serial(arg.issuer, arg.serial_le)) arg.FindCert = c;
      }
      break;
    case WalkMode::kRevocationTest:
      // Handled by is_cert_revoked, which needs every store's certificates for the signature
      // check of each list.
      break;
    case WalkMode::kFindByEmail:
    case WalkMode::kFindByOtherName:
      if (!full(arg)) search_store(arg, certs);
      break;
  }
}

bool goal_reached(const EnumArg &arg) {
  switch (arg.mode) {
    case WalkMode::kFindBySerial:
      return bool(arg.FindCert);
    case WalkMode::kRevocationTest:
      return arg.IsCertInCrl != 0;
    default:
      return arg.failure != 0 || full(arg);
  }
}

// Prints the last error in hexadecimal, so callers must put the store's open_error there first; an
// error of 5 shows as 0x5.
void report_unopened(const zv::capi::SystemStoreName &name) {
  log_event("Certificate store " + name.location + "/" + name.store + " cannot be opened (0x" + [] {
    char b[12];
    std::snprintf(b, sizeof b, "%X", zv::capi::last_error());
    return std::string(b);
  }() + ")");
}

}  // namespace

void log_event(const std::string &text) {
  jlvl(1, "%s\n", text.c_str());
  ZMSTACK_Write(ZMSTACK_LOG, ZI_INFO_TEXT, text.c_str());
  char *unused = nullptr;
  ZMSTACK_Out(ZMSTACK_LOG, &unused);
  ZMEM_free(unused);
}

// Identity here is issuer plus serial number, not the certificate's bytes.
bool IsCertInList(const std::vector<PCCA_CERT> &list, const zv::capi::Certificate &cert) {
  auto issuer = cert.issuer_der();
  auto serial = cert.serial_le();
  for (PCCA_CERT h : list)
    if (h->cert.same_issuer_serial(issuer, serial)) return true;
  return false;
}

void walk_all_stores(EnumArg &arg) {
  if (arg.mode == WalkMode::kRevocationTest) {
    arg.IsCertInCrl = is_cert_revoked(arg.tested) ? 1 : 0;
    return;
  }
  auto stores = zv::capi::system_stores();
  for (const auto &store : stores->stores()) {
    if (goal_reached(arg)) return;
    if (!store.contents) {
      zv::capi::set_last_error(store.open_error);
      report_unopened(store.name);
      continue;
    }
    apply_mode(arg, store.contents->certificates);
  }
}

namespace {

// A list of any store that names the certificate and is signed by a certificate of any store.
bool listed_by_a_signed_crl(const zv::capi::SystemStores &stores,
                            const zv::capi::Certificate &cert) {
  for (const auto &holder : stores.stores()) {
    if (!holder.contents) continue;
    for (const auto &list : holder.contents->crls) {
      // The cheap test comes first: signatures are tried just for lists that name the certificate.
      if (!list.lists(cert)) continue;
      // A list counts only when its issuer's key verifies it: a forged list revokes nothing.
      for (const auto &issuers : stores.stores()) {
        if (!issuers.contents) continue;
        for (const auto &issuer : issuers.contents->certificates)
          if (list.signed_by(issuer)) return true;
      }
    }
  }
  return false;
}

}  // namespace

// False means that no verified list names the certificate in the stores that could be opened.
// Those that could not are reported before the remembered verdict is looked up, so a repeated call
// logs them again.
bool is_cert_revoked(const zv::capi::Certificate &cert) {
  auto stores = zv::capi::system_stores();
  for (const auto &store : stores->stores()) {
    if (store.contents) continue;
    zv::capi::set_last_error(store.open_error);
    report_unopened(store.name);
  }
  const std::string thumbprint = cert.thumbprint();
  bool revoked = false;
  // The return value says whether a verdict is known and revoked receives it. Negative verdicts
  // are remembered too, which saves the full search for certificates that are not listed.
  if (stores->recall_revoked(thumbprint, revoked)) return revoked;
  revoked = listed_by_a_signed_crl(*stores, cert);
  stores->remember_revoked(thumbprint, revoked);
  return revoked;
}

}  // namespace zdms
