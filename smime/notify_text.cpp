// Notification text: a plain Russian text (windows-1251, CR LF lines) that tells the user a
// message could not be processed; the gateway appends the error description.
#include <cstdlib>
#include <cstring>

#include "smime_clock.h"
#include "smime_encoder.h"
#include "smime_errors.h"
#include "text_codings.h"

namespace {

// "Уведомление системы Тамрел"
const char kHeading[] =
    "\xD3\xE2\xE5\xE4\xEE\xEC\xEB\xE5\xED\xE8\xE5 \xF1\xE8\xF1\xF2\xE5\xEC\xFB "
    "\xD2\xE0\xEC\xF0\xE5\xEB";
// "Дата отправления уведомления: "
const char kNoticeDate[] =
    "\xC4\xE0\xF2\xE0 \xEE\xF2\xEF\xF0\xE0\xE2\xEB\xE5\xED\xE8\xFF "
    "\xF3\xE2\xE5\xE4\xEE\xEC\xEB\xE5\xED\xE8\xFF: ";
// "Уведомление отправлено на следующее сообщение:"
const char kLeadIn[] =
    "\xD3\xE2\xE5\xE4\xEE\xEC\xEB\xE5\xED\xE8\xE5 \xEE\xF2\xEF\xF0\xE0\xE2\xEB\xE5\xED\xEE "
    "\xED\xE0 \xF1\xEB\xE5\xE4\xF3\xFE\xF9\xE5\xE5 \xF1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5:";
// "Отправитель: "
const char kFrom[] = "\xCE\xF2\xEF\xF0\xE0\xE2\xE8\xF2\xE5\xEB\xFC: ";
// "Получатель: "
const char kTo[] = "\xCF\xEE\xEB\xF3\xF7\xE0\xF2\xE5\xEB\xFC: ";
// "Копия: "
const char kCc[] = "\xCA\xEE\xEF\xE8\xFF: ";
// "Дата отправления: "
const char kDate[] = "\xC4\xE0\xF2\xE0 \xEE\xF2\xEF\xF0\xE0\xE2\xEB\xE5\xED\xE8\xFF: ";
// "Тема: "
const char kSubject[] = "\xD2\xE5\xEC\xE0: ";
// "При выполнении криптографической обработки данного почтового сообщения"
const char kClosing1[] =
    "\xCF\xF0\xE8 \xE2\xFB\xEF\xEE\xEB\xED\xE5\xED\xE8\xE8 "
    "\xEA\xF0\xE8\xEF\xF2\xEE\xE3\xF0\xE0\xF4\xE8\xF7\xE5\xF1\xEA\xEE\xE9 "
    "\xEE\xE1\xF0\xE0\xE1\xEE\xF2\xEA\xE8 \xE4\xE0\xED\xED\xEE\xE3\xEE "
    "\xEF\xEE\xF7\xF2\xEE\xE2\xEE\xE3\xEE \xF1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xFF";
// "произошла следующая ошибка:"
const char kClosing2[] =
    "\xEF\xF0\xEE\xE8\xE7\xEE\xF8\xEB\xE0 \xF1\xEB\xE5\xE4\xF3\xFE\xF9\xE0\xFF "
    "\xEE\xF8\xE8\xE1\xEA\xE0:";

using namespace smime;

// Common end for storage failures: the text collected so far is dropped, and the -1 can be
// returned directly by the caller.
int fail_text(MHA_CTX *ctx, const char *step, const char *function) {
  push_step(step, function);
  push_error(kStackBoth, kErrNoMemory);
  ctx->Notify.reset();
  return -1;
}

// The address written as name <part>; the caller's texts are not changed.
std::string address_text(const MHA_ADDRESS &a) {
  // A std::string must not be built from a null pointer, so a missing name becomes empty and the
  // result then starts with " <".
  std::string name = a.Name != nullptr ? a.Name : "";
  return one_line(name) + " <" + one_line(address_part(a.TypeAddress, a.Address)) + ">";
}

}  // namespace

extern "C" {

// Starts a new text with the heading, the current local date and the lead-in line. The message
// details follow through MHA_add_to_text and the closing through MHA_final_text.
ZV_EXPORT int MHA_init_text(MHA_CTX *ctx) {
  if (ctx == nullptr) return -1;
  ctx->Notify.start();
  // Cleared for each text so that its first recipient and first copy address get their labels
  // again.
  ctx->NotifyToStarted = ctx->NotifyCcStarted = 0;
  std::string date;
  if (!format_local_time(now_seconds(), date)) {
    push_step("convert_local_time", "MHA_init_text");
    push_error(kStackBoth, kErrDate);
    // The text was already started above, so it is dropped here rather than left without its
    // heading.
    ctx->Notify.reset();
    return -1;
  }
  std::string text =
      std::string(kHeading) + "\r\n" + kNoticeDate + date + "\r\n\r\n" + kLeadIn + "\r\n";
  if (!ctx->Notify.data.append(text)) return fail_text(ctx, "save_tempfile", "MHA_init_text");
  return 0;
}

// Appends one line per object in the order of the calls; nothing is sorted or grouped, so the
// caller decides the layout.
ZV_EXPORT int MHA_add_to_text(MHA_CTX *ctx, MHA_OBJECT *o) {
  if (ctx == nullptr || o == nullptr) return -1;
  if (!ctx->Notify.open) {
    push_step("MHA_init_text", "MHA_add_to_text");
    return -1;
  }
  std::string line;
  switch (o->Type) {
    case MHD_FROM:
      line = kFrom + address_text(o->From);
      break;
    case MHD_TO:
      // Only the first recipient carries the label. With two, the first line is the label and
      // address, and the second starts with ", ". MHD_CC has its own flag, so the two lists do not
      // affect each other.
      line = (ctx->NotifyToStarted ? std::string(", ") : std::string(kTo)) + address_text(o->To);
      ctx->NotifyToStarted = 1;
      break;
    case MHD_CC:
      line = (ctx->NotifyCcStarted ? std::string(", ") : std::string(kCc)) + address_text(o->Cc);
      ctx->NotifyCcStarted = 1;
      break;
    case MHD_DATE: {
      std::string date;
      // A date that cannot be converted fails this call only: the text collected so far is kept,
      // unlike after fail_text.
      if (!convert_gmt_time(o->Date, date)) {
        push_step("FileTimeToSystemTime", "convert_gmt_time");
        push_error(kStackBoth, kErrDate);
        return -1;
      }
      line = kDate + date;
      break;
    }
    case MHD_SUBJECT:
      line = kSubject + one_line(o->Subject != nullptr ? o->Subject : "");
      break;
    // Other object types are skipped with success, so a caller may pass in all objects of a
    // message.
    default:
      return 0;
  }
  line += "\r\n";
  if (!ctx->Notify.data.append(line)) return fail_text(ctx, "save_tempfile", "MHA_add_to_text");
  return 0;
}

// Closes the text and hands it out as an MHA_SMIME. Only Data and Length are filled; the content
// type and hash fields stay zero from calloc.
ZV_EXPORT int MHA_final_text(MHA_CTX *ctx, MHA_SMIME **out) {
  if (ctx == nullptr || out == nullptr) return -1;
  if (!ctx->Notify.open) {
    push_step("MHA_init_text", "MHA_final_text");
    return -1;
  }
  // Ends with a line break so that the error description appended later starts on its own line.
  std::string closing = std::string("\r\n") + kClosing1 + "\r\n" + kClosing2 + "\r\n";
  SecureBuffer text;
  if (!ctx->Notify.data.append(closing) || !ctx->Notify.read_back(text))
    return fail_text(ctx, "save_tempfile", "MHA_final_text");
  MHA_SMIME *result = static_cast<MHA_SMIME *>(std::calloc(1, sizeof(MHA_SMIME)));
  // Taken before release gives the bytes away.
  size_t n = text.size();
  // The bytes are released only when there is a result to hold them; otherwise they stay with
  // text. One null test below therefore covers both failures.
  uint8_t *data = result != nullptr ? text.release() : nullptr;
  if (data == nullptr) {
    std::free(result);
    return fail_text(ctx, "malloc", "MHA_final_text");
  }
  result->Data = data;
  result->Length = DWORD(n);
  *out = result;
  return 0;
}

}  // extern "C"
