// The result sheet's content from an MHA_RESULT.
#include "model/result_model.h"

#include "model/texts.h"
#include "model/time_text.h"

namespace tmrui {
namespace {

// Building a std::string from a null pointer is undefined, so optional fields of the result pass
// through here.
std::string or_empty(const char *text) { return text != nullptr ? text : std::string(); }

// Fills the General page block by block. The same constant, MHA_NOT_SIGNED, marks an absent
// encryption and an absent signature; a status of 0 keeps the model's default icon, and any other
// value switches to the failure icon.
GeneralPageModel build_general(const MHA_RESULT &r, bool ru) {
  GeneralPageModel g;
  if (r.StatusDecrypt == MHA_NOT_SIGNED) {
    g.decrypt_visible = false;
    g.encrypter_edit_visible = false;
    g.decrypt_text = text(Text::kNotEncrypted, ru);
  } else {
    g.encrypter_edit_visible = true;  // stays empty: the encrypter is never offered
    if (r.StatusDecrypt != 0) g.decrypt_icon = kIconDecryptFailed;
    g.decrypt_text = status_text(r.StatusDecrypt, ru);
  }
  if (r.StatusSign == MHA_NOT_SIGNED) {
    g.sign_visible = false;
    g.sign_text = text(Text::kNotSigned, ru);
  } else {
    g.signer_name = or_empty(r.NameSigner);
    if (r.StatusSign != 0) g.sign_icon = kIconSignatureFailed;
    g.sign_text = status_text(r.StatusSign, ru);
    g.sign_time = tmr_format_time(r.SignTime, kFormatLongDate | kFormatTime, ru);
    // Only the pointer is copied and no reference is taken here, so the certificate has to outlive
    // the model.
    g.signer_cert = r.CertSigner;
    g.signer_button_enabled = r.CertSigner != nullptr;
  }
  g.from = or_empty(r.From);
  g.to = or_empty(r.To);
  g.cc = or_empty(r.Cc);
  g.subject = or_empty(r.Subject);
  g.sent = or_empty(r.Date);
  return g;
}

// A list longer than this is taken as a broken chain (a loop) and cut.
constexpr size_t kMaxAttachmentRows = 10000;

// Turns the linked list of attachment signers into rows in list order. An empty list hides the
// control and replaces its label with a text saying there are none.
DetailsPageModel build_details(const MHA_RESULT &r, bool ru) {
  DetailsPageModel d;
  d.list_label = text(Text::kAttachSigners, ru);
  for (const MHA_ATTACH_SIGNER *s = r.AttachmentSigners;
       s != nullptr && d.rows.size() < kMaxAttachmentRows; s = s->Next) {
    AttachmentRow row;
    row.status_text = status_text(s->Status, ru);
    row.icon = s->Status == 0 ? kIconCorrect : kIconFailed;
    row.name = or_empty(s->Name);
    // Borrowed like the signer's certificate. It may be null, which attachment_button_enabled
    // checks before the button is offered.
    row.cert = s->Cert;
    d.rows.push_back(row);
  }
  if (d.rows.empty()) {
    d.list_label = text(Text::kNoSignedAttachments, ru);
    d.list_visible = false;
  }
  d.report = or_empty(r.Report);
  return d;
}

void add_line(std::string *out, Text label, const std::string &value, bool ru) {
  *out += text(label, ru);
  *out += ' ';
  *out += value;
  *out += "\r\n";
}

}  // namespace

// Copies the texts out of the result, so afterwards only the certificate pointers still depend on
// it.
ResultSheetModel build_result_model(const MHA_RESULT &result, bool russian) {
  ResultSheetModel m;
  m.caption = text(Text::kSheetCaption, russian);
  m.general = build_general(result, russian);
  m.details = build_details(result, russian);
  return m;
}

bool attachment_button_enabled(const DetailsPageModel &details, long selected_row) {
  // The sign is tested before the cast, because a negative row would become a huge unsigned
  // number. With 3 rows, 0 to 2 are accepted, and an empty list accepts none.
  if (selected_row < 0 || static_cast<size_t>(selected_row) >= details.rows.size()) return false;
  return details.rows[static_cast<size_t>(selected_row)].cert != nullptr;
}

// Follows the visibility set by the builders: date and signer appear only for a signed message.
std::string describe_result(const ResultSheetModel &m, bool ru) {
  std::string out = m.caption + "\r\n";
  add_line(&out, Text::kDecryptResult, m.general.decrypt_text, ru);
  add_line(&out, Text::kSignResult, m.general.sign_text, ru);
  if (m.general.sign_visible) {
    add_line(&out, Text::kSignDate, m.general.sign_time, ru);
    add_line(&out, Text::kSignedBy, m.general.signer_name, ru);
  }
  add_line(&out, Text::kFrom, m.general.from, ru);
  add_line(&out, Text::kTo, m.general.to, ru);
  add_line(&out, Text::kCc, m.general.cc, ru);
  add_line(&out, Text::kSubject, m.general.subject, ru);
  add_line(&out, Text::kSent, m.general.sent, ru);
  // When the list is hidden its label holds the text about missing signed attachments, so that
  // line stands in for the rows.
  if (!m.details.list_visible) out += m.details.list_label + "\r\n";
  for (const AttachmentRow &row : m.details.rows) {
    out += row.status_text + "; " + row.name + "\r\n";
  }
  return out;
}

}  // namespace tmrui
