// Texts of delivery reports (receipts): the fixed lines the receiving side writes and the
// sending side reads back, field extraction, and the checks applied to values taken from a
// received message before they go into a file name or a side file.
#pragma once
#include <string>

namespace receipt_text {

// "Ваше сообщение успешно проверено и открыто\r\n"
extern const char kVerified[];
// "Ваше сообщение не было открыто!\r\n"
extern const char kNotOpened[];
// "Your message have been successfully read\r\n"
extern const char kVerifiedEn[];
// "Адрес отправителя(SMTP): "
extern const char kSenderLabel[];
// "Хэш-функция сообщения:"
extern const char kHashLabel[];
// "Проверено: "
extern const char kSubjectVerified[];
// "Ошибка проверки: "
extern const char kSubjectFailed[];
// The report attachment's name.
extern const char kAttachmentName[];

// True when the text is hexadecimal pairs, each but the last followed by one blank
// ("AA BB CC", also with a trailing blank). False for an empty text.
bool hex_hash(const std::string &text);

// The text with every CR, LF and other control character replaced by a blank, so that it
// stands on one line of a side file.
std::string one_line(const std::string &text);

}  // namespace receipt_text

// The value after label in text, searched from pos: blanks and tabs after the label are
// skipped and the value runs to the next CR LF, after which pos is set. Empty (pos kept) when
// the label, a value or the CR LF is missing.
std::string GetNotificationField(const std::string &text, const std::string &label, size_t &pos);
