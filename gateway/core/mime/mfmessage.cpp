/*
 * Holds a message as text and, on demand, as a GMime tree, and converts it to and from nfmessage.
 * Reading goes from the text through gmime(), which parses once and caches the tree, to
 * mime_read_message. Writing builds a mime_entity tree, assembles it into the text and drops the
 * cached tree, so the next gmime() call parses the new text.
 */
#include "core/mime/mfmessage.h"

#include <gmime/gmime.h>

#include <exception>

#include "core/mime/mime_converters.h"
#include "core/mime/mime_gmime.h"
#include "core/mime/mime_steps.h"
#include "core/shared/kxcom_file.h"

mfmessage::mfmessage(const std::string &text) : text_(text) {
  if (!text_.empty()) gmime();
}

mfmessage::~mfmessage() {
  if (message_) g_object_unref(message_);
}

GMimeMessage *mfmessage::gmime() {
  if (!parsed_) {
    // Set before the parse, so a text that yields null is not parsed again on every call.
    parsed_ = true;
    if (!text_.empty()) message_ = mime_parse(text_);
  }
  return message_;
}

std::string mfmessage::read_file(const std::string &path) {
  func_trace trace("read_file", kTraceMessage);
  if (path.empty()) return {};
  std::string text;
  try {
    uint32_t size = 0;
    // The null buffer makes this a size query; the second call fills text once it has been
    // resized.
    uint32_t rc = KXCOM_ReadFileEx(path.c_str(), &size, nullptr);
    if (rc == ZE_BUFFER_TOO_SMALL) {
      text.resize(size);
      rc = KXCOM_ReadFileEx(path.c_str(), &size, text.data());
    }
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
  func_trace_ret trace("mfmessage::write_file", kTraceMessage, &rc);
  if (path.empty()) return rc = kMimeInvalidArg;
  // The length is passed on as 32 bits, so 4294967296 bytes would turn into 0.
  if (text_.size() > UINT32_MAX) return rc = record_step(kMimeInvalidData, "KXCOM_WriteFile", "mfmessage::write_file");
  rc = KXCOM_WriteFile(path.c_str(), text_.data(), uint32_t(text_.size()));
  if (ZV_FAILED(rc))
    return rc = record_step(rc, ("KXCOM_WriteFile(" + path + ")").c_str(), "mfmessage::write_file");
  return rc = 0;
}

uint32_t mfmessage::mf2nf(nfmessage &out) {
  uint32_t rc = 0;
  func_trace_ret trace("mfmessage::mf2nf", kTraceMessage, &rc);
  GMimeMessage *msg = gmime();
  if (!msg) return rc;  // an empty text: nothing to convert
  mime_read_ctx ctx;
  return rc = mime_read_message(msg, out, ctx);
}

uint32_t mfmessage::nf2mf(const nfmessage &in) {
  uint32_t rc = 0;
  func_trace_ret trace("mfmessage::nf2mf", kTraceMessage, &rc);
  mime_entity top;
  mime_write_ctx ctx;
  rc = mime_write_message(in, top, ctx);
  // Leaving here keeps the previous text and tree unchanged.
  if (rc) return rc;
  text_ = top.assemble();
  // A pointer got earlier from gmime() loses this object's reference here.
  if (message_) g_object_unref(message_);
  message_ = nullptr;
  parsed_ = false;
  return rc;
}
