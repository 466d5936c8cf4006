/*
 * Works out which envelope recipients a message's headers leave out, and gives each Bcc recipient
 * a separately encrypted copy in the outbound queue. split_bcc drives the main path:
 * protected_text makes a copy's text and package hash, copy_path names it after the original, and
 * queue_copy writes the message file and its .hdr side file. State is shared through the queue
 * folder alone: file names tie a copy to its message, and the original's side file on disk tells
 * copy_waits_for_its_message whether the split has been saved. The caller must save the side file
 * that split_bcc reduced, since that is what releases the copies.
 */
#include "bcc_copies.h"

#include <sys/stat.h>

#include "conf_file.h"
#include "core/mime/mfmessage.h"
#include "core/mime/nfmessage.h"
#include "core/session.h"
#include "core/text/mailbox_names.h"
#include "core/text_case.h"
#include "fs/file_ops.h"
#include "store/outbound_queue.h"
#include "submit_marker.h"
#include "zcom.h"

namespace smtpsess {

namespace {

bool listed(const std::vector<std::string> &addresses, const std::string &address) {
  for (const std::string &a : addresses)
    if (gw::equal_nocase_1251(a, address)) return true;
  return false;
}

// Envelope recipients that no recipient of message of the kinds named (1 To, 2 Cc, 3 Bcc)
// lists, each once, in envelope order.
std::vector<std::string> not_named(const std::vector<std::string> &envelope,
                                   const nfmessage &message, int last_kind) {
  // Recipient kinds are compared as numbers, so last_kind 2 collects To and Cc while 3 adds Bcc.
  std::vector<std::string> named;
  for (const nfrecipient &r : message.recips)
    if (r.kind >= 1 && r.kind <= last_kind) named.push_back(r.address);
  std::vector<std::string> out;
  // Checking out as well as named drops repeats: with To naming ann, the envelope Ann, Bob, bob
  // gives Bob alone, in its first spelling.
  for (const std::string &address : envelope)
    if (!listed(named, address) && !listed(out, address)) out.push_back(address);
  return out;
}

// copy_path and message_of_copy count four characters for each of these two suffixes, so a suffix
// of another length needs those numbers changed too.
constexpr char kCopyInfix[] = ".bcc";
constexpr char kEml[] = ".eml";

bool ends_with(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Hands the code back unchanged, so a caller can log the failed step and return in one statement.
uint32_t pushed(uint32_t rc, const char *step) {
  ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, rc, step, "queue_bcc_copy");
  return rc;
}

}  // namespace

uint32_t envelope_recipients(const conf_file &side_file, std::vector<std::string> &out) {
  out.clear();
  std::vector<std::string> values;
  const char *step = nullptr;
  uint32_t rc = outbound::get_recipients(side_file, values, step);
  if (ZV_FAILED(rc)) return rc;
  // A value that does not convert ends the loop, and out then holds the addresses before it; use
  // out only after a zero return.
  for (const std::string &value : values) {
    std::string address;
    rc = ArgToEmail(value, address);
    if (ZV_FAILED(rc)) return rc;
    out.push_back(address);
  }
  return 0;
}

std::vector<std::string> bcc_recipients(const std::vector<std::string> &envelope,
                                        const nfmessage &message) {
  return not_named(envelope, message, 2);
}

std::vector<std::string> unnamed_recipients(const std::vector<std::string> &envelope,
                                            const nfmessage &message) {
  return not_named(envelope, message, 3);
}

std::string shared_package_for(const nfmessage &message, const std::string &sender) {
  // One To or Cc entry settles it; a message with Bcc entries alone, or with no recipients, falls
  // through to the sender.
  for (const nfrecipient &r : message.recips)
    if (r.kind == 1 || r.kind == 2) return std::string();
  return sender;
}

uint32_t queue_bcc_copy(const std::string &copy_eml, const std::string &text,
                        const std::string &sender_value, const std::string &recipient,
                        const std::string &hash) {
  return queue_copy(copy_eml, text, sender_value, {recipient}, hash);
}

uint32_t queue_copy(const std::string &copy_eml, const std::string &text,
                    const std::string &sender_value, const std::vector<std::string> &recipients,
                    const std::string &hash) {
  // The message file first: a side file found in the queue always has its message.
  uint32_t rc = zv::write_file_atomic(copy_eml, text, 0600);
  if (rc != 0) return pushed(rc, "write_file_atomic");
  // The side file is built in memory and saved last, so it does not reach the queue without its
  // copy mark, protected mark, sender and recipients. The first failing call skips the rest, and
  // whichever it was, the message file is removed and the failure logged under the one step name.
  conf_file cf;
  rc = outbound::put_bcc_copy(cf, copy_eml);
  if (ZV_SUCCEEDED(rc)) rc = put_protected_mark(cf, text, hash);
  if (ZV_SUCCEEDED(rc)) rc = outbound::put_sender(cf, sender_value);
  if (ZV_SUCCEEDED(rc)) rc = outbound::replace_recipients(cf, recipients);
  if (ZV_SUCCEEDED(rc)) rc = cf.Save((copy_eml + ".hdr").c_str());
  if (ZV_FAILED(rc)) {
    zv::remove_file(copy_eml);
    return pushed(rc, "Save(hdr)");
  }
  return 0;
}

std::string copy_path(const std::string &eml, size_t n) {
  const std::string stem = ends_with(eml, kEml) ? eml.substr(0, eml.size() - 4) : eml;
  return stem + kCopyInfix + std::to_string(n) + kEml;
}

std::string later_copy_path(const std::string &eml) {
  // Bcc copies are numbered from 1, so one past the recipient limit stays clear of them.
  return copy_path(eml, outbound::kMaxRecipients + 1);
}

std::string message_of_copy(const std::string &copy_eml) {
  if (!ends_with(copy_eml, kEml)) return std::string();
  const std::string stem = copy_eml.substr(0, copy_eml.size() - 4);
  // The last infix counts, so a copy of a copy leads back one level: m.bcc1.bcc2.eml gives
  // m.bcc1.eml.
  const size_t at = stem.rfind(kCopyInfix);
  if (at == std::string::npos || at == 0) return std::string();
  const std::string number = stem.substr(at + 4);
  // Accepts only numbers in the form copy_path writes, without leading zeros: m.bcc2.eml gives
  // m.eml, while m.bcc02.eml and m.bccx.eml give an empty string.
  if (number.empty() || number.size() > 9 || number[0] == '0' ||
      number.find_first_not_of("0123456789") != std::string::npos)
    return std::string();
  return stem.substr(0, at) + kEml;
}

uint32_t protected_text(CSession &sess, const std::string &sender, nfmessage &in, int encode_flags,
                        const std::string &bcc_recipient, std::string &text, std::string &hash,
                        const conf_file *settings) {
  nfmessage out;
  uint32_t rc = sess.EncodeWith(sender, in, out, encode_flags, bcc_recipient, settings);
  if (ZV_FAILED(rc)) return rc;
  if (out.atts.empty()) return ZE_STEP_FAILED;
  // Must come before nf2mf, which builds the outer header from the recipients still in the list.
  out.recips.remove_if([](const nfrecipient &r) { return r.kind == 3; });
  mfmessage mfm_out;
  rc = mfm_out.nf2mf(out);
  if (ZV_FAILED(rc)) return rc;
  // The hash covers the first attachment's data, and is empty when that attachment has no simple
  // part.
  const nfattSimple *container = out.atts.front().simple;
  hash = container ? package_hash(container->data) : std::string();
  text = mfm_out.text();
  return 0;
}

uint32_t split_bcc(CSession &sess, const std::string &sender, const std::string &from,
                   const std::string &eml, nfmessage &in, int encode_flags,
                   const std::vector<std::string> &envelope, const std::vector<std::string> &bcc,
                   conf_file &side_file, std::vector<std::string> &queued, const char *&step,
                   const conf_file *settings) {
  queued.clear();
  // Texts and hashes are held until every recipient has been encoded, so a failure in this loop
  // leaves no files to take back.
  std::vector<std::pair<std::string, std::string>> own;  // each copy's text and hash
  for (const std::string &recipient : bcc) {
    own.emplace_back();
    const uint32_t rc = protected_text(sess, sender, in, encode_flags, recipient, own.back().first,
                                       own.back().second, settings);
    if (ZV_FAILED(rc)) {
      step = "CreateEncoded(Bcc)";
      return rc;
    }
  }
  for (size_t i = 0; i < bcc.size(); ++i) {
    // Names depend only on eml and the position in bcc, so a repeated pass with the same list
    // writes over the earlier copies.
    const std::string copy = copy_path(eml, i + 1);
    const uint32_t rc = queue_bcc_copy(copy, own[i].first, from, bcc[i], own[i].second);
    if (ZV_FAILED(rc)) {
      remove_copies(queued);
      queued.clear();
      step = "queue_bcc_copy";
      return rc;
    }
    queued.push_back(copy);
  }
  if (bcc.empty()) return 0;
  std::vector<std::string> shown;
  // With envelope ann, bob, cid and bcc bob, the side file keeps ann and cid.
  for (const std::string &address : envelope)
    if (!listed(bcc, address)) shown.push_back(address);
  const uint32_t rc = outbound::replace_recipients(side_file, shown);
  if (ZV_FAILED(rc)) {
    remove_copies(queued);
    queued.clear();
    step = "Save(hdr)";
    return rc;
  }
  return 0;
}

bool remove_copies(const std::vector<std::string> &copies) {
  bool removed = false;
  // Most copies asked for are not there; a removal takes the queue folder's lock even for a
  // name that is missing, a look does not.
  const auto remove = [&removed](const std::string &path) {
    struct stat st;
    if (zv::lstat_path(path, st) && zv::remove_file(path) == 0) removed = true;
  };
  for (const std::string &copy : copies) {
    // Side file before message, the reverse of queue_copy, so a stop in between leaves no side
    // file without its message.
    remove(copy + ".hdr");
    remove(copy);
  }
  return removed;
}

bool copy_waits_for_its_message(const std::string &copy_eml,
                                const std::vector<std::string> &recipients) {
  const std::string message = message_of_copy(copy_eml);
  if (message.empty()) return false;
  const std::string side = message + ".hdr";
  struct stat st;
  // No side file means the original is no longer queued, so there is nothing to wait for.
  if (!zv::stat_path(side, st) || !S_ISREG(st.st_mode)) return false;
  conf_file cf(side.c_str());
  std::vector<std::string> envelope;
  // A side file that cannot be read holds nothing back: its message never goes this way.
  if (cf.status < 0 || ZV_FAILED(envelope_recipients(cf, envelope))) {
    ZMSTACK_Clear(3);
    return false;
  }
  // One shared recipient is enough to wait. Before the reduced envelope is saved, bob is still
  // listed in the original and his copy is held; afterwards he is gone from it and the copy may
  // go.
  for (const std::string &address : recipients)
    if (listed(envelope, address)) return true;
  return false;
}

}  // namespace smtpsess
