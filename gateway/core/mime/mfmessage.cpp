#include "core/mime/mfmessage.h"

#include <gmime/gmime.h>

#include <exception>

#include "core/mime/mime_converters.h"
#include "core/mime/mime_gmime.h"
#include "core/mime/mime_steps.h"
#include "fs/file_ops.h"

mfmessage::mfmessage(const std::string &text) : text_(text) {
  if (!text_.empty()) gmime();
}

mfmessage::~mfmessage() {
  if (message_) g_object_unref(message_);
}

GMimeMessage *mfmessage::gmime() {
  if (!parsed_) {
    parsed_ = true;
    if (!text_.empty()) message_ = mime_parse(text_);
  }
  return message_;
}

std::string mfmessage::read_file(const std::string &path) {
  mime_trace trace("read_file", 1, nullptr);
  if (path.empty()) return {};
  std::string text;
  try {
    uint32_t rc = zv::read_file(path, text);
    if (ZV_FAILED(rc)) {
      record_step(rc, ("KXCOM_ReadFileEx(" + path + ")").c_str(), "read_file");
      return {};
    }
  } catch (const std::exception &) {
    record_step(ZE_STEP_FAILED, "KXCOM_ReadFileEx", "read_file");
    return {};
  }
  return text;
}

uint32_t mfmessage::write_file(const std::string &path) {
  uint32_t rc = 0;
  mime_trace trace("mfmessage::write_file", 1, &rc);
  if (path.empty()) return rc = kMimeInvalidArg;
  if (text_.empty())
    return rc = record_step(ZE_GENERAL_EMPTY, ("KXCOM_WriteFile(" + path + ")").c_str(), "mfmessage::write_file");
  // Message files may hold decrypted text: readable by the owner only.
  rc = zv::write_file_atomic(path, text_, 0600);
  if (ZV_FAILED(rc)) return rc = record_step(rc, ("KXCOM_WriteFile(" + path + ")").c_str(), "mfmessage::write_file");
  return rc = 0;
}

uint32_t mfmessage::mf2nf(nfmessage &out) {
  uint32_t rc = 0;
  mime_trace trace("mfmessage::mf2nf", 1, &rc);
  GMimeMessage *msg = gmime();
  if (!msg) return rc;  // an empty text: nothing to convert
  mime_read_ctx ctx;
  return rc = mime_read_message(msg, out, ctx);
}

uint32_t mfmessage::nf2mf(const nfmessage &in) {
  uint32_t rc = 0;
  mime_trace trace("mfmessage::nf2mf", 1, &rc);
  mime_entity top;
  mime_write_ctx ctx;
  rc = mime_write_message(in, top, ctx);
  if (rc) return rc;
  text_ = top.assemble();
  if (message_) g_object_unref(message_);
  message_ = nullptr;
  parsed_ = false;
  return rc;
}
