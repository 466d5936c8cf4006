// The certificate view's three tabs as texts (UTF-8, English or Russian): General (issued to,
// issued by, e-mail, validity, intended purposes, private key), Details (the fields with the
// GOST algorithms in words, the extensions and the thumbprint) and Certification Path (the
// chain to its root with each link's status).
#ifndef TMRUI_MODEL_CERT_VIEW_MODEL_H
#define TMRUI_MODEL_CERT_VIEW_MODEL_H

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "model/cert_chain.h"

namespace tmrui {

struct CertField {
  std::string name, value;
};

struct CertPathEntry {
  int depth = 0;  // 0 for the root, growing towards the certificate
  std::string name;
  std::string status;  // the link's status text
};

struct CertViewModel {
  std::string caption;  // the subject's common name, else "Certificate"
  std::string tab_general, tab_details, tab_path;
  // General.
  std::string info_heading;
  std::string status_text;  // the certificate's status sentence
  bool status_ok = false;
  std::string purposes_heading;
  std::vector<std::string> purposes;
  std::vector<CertField> general;  // Issued to, Issued by, E-mail, Valid from, Valid to
  std::string key_text;            // whether a private key is present
  // Details.
  std::string field_column, value_column;
  std::vector<CertField> fields;
  // Certification Path: the root first.
  std::string path_heading, path_status_label;
  std::string path_name_column, path_status_column;
  std::vector<CertPathEntry> path;
};

// A distinguished name on one line (UTF-8), as the Details tab shows it.
std::string name_text(const X509_NAME *name);

// The text of a link status.
std::string link_status_text(LinkStatus status, bool russian);

CertViewModel build_cert_view(const zv::capi::Certificate &cert, const StoreContext &stores,
                              time_t now, bool russian);

}  // namespace tmrui

#endif
