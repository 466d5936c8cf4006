// Evaluation of SEARCH keys (see imap_search_match.h).
#include "servers/imap/imap_search_match.h"

#include "core/text/date_text.h"
#include "jlog/jlog.h"
#include "servers/imap/imap_flags.h"
#include "servers/imap/imap_message_args.h"
#include "servers/imap/imap_search_text.h"
#include "servers/imap/imap_wire.h"
#include "zcom_text.h"

namespace {

constexpr int64_t kDay = 86400;

search_result of(bool match) { return match ? kSearchMatch : kSearchNoMatch; }

// The validity result is dropped because the parser has already refused malformed sets. star is
// the value that "*" stands for.
bool in_set(const std::string &set, uint32_t value, uint32_t star) {
  bool valid = false;
  return set_contains(set, value, star, valid);
}

search_result internal_date(const search_key &key, const search_target &t) {
  // Dates an older APPEND stored as the client wrote them may have the month in any case.
  const int64_t time = time_t_from_string(imap_month_canonical(t.record->InternalDate()));
  if (time == -1) {
    jlvl(4, "Internal date (%s) is invalid; message ordinal is %d",
         zcom_safe_text(t.record->InternalDate()).c_str(), static_cast<int>(t.number));
    // An unreadable date counts as no match, so NOT BEFORE matches such a message.
    return kSearchNoMatch;
  }
  if (key.kind == search_key::kBefore) return of(time < key.day);
  // The day is half open: for 760060800 the last matching second is 760147199, and the next
  // midnight belongs to the following day.
  if (key.kind == search_key::kOn) return of(time >= key.day && time < key.day + kDay);
  return of(time >= key.day);
}

search_result sent_date(const search_key &key, search_target &t) {
  GMimeMessage *m = t.message();
  if (!m) return kSearchUnreadable;
  int64_t day = 0;
  std::string field;
  const sent_day_status found = search_sent_day(GMIME_OBJECT(m), day, field);
  if (found == sent_day_status::kNoField) {
    jlvl(4, "No 'Date' field is found in the header; message ordinal is %d",
         static_cast<int>(t.number));
    return kSearchNoMatch;
  }
  if (found == sent_day_status::kInvalid) {
    jlvl(4, "Header Date (%s) is invalid; message ordinal is %d", zcom_safe_text(field).c_str(),
         static_cast<int>(t.number));
    return kSearchNoMatch;
  }
  if (key.kind == search_key::kSentBefore) return of(day < key.day);
  // Plain equality works as long as search_sent_day yields the start of a day, in the same form as
  // key.day; internal dates carry a time and need the range test above.
  if (key.kind == search_key::kSentOn) return of(day == key.day);
  return of(day >= key.day);
}

search_result contents(const search_key &key, search_target &t) {
  GMimeMessage *m = t.message();
  if (!m) return kSearchUnreadable;
  GMimeObject *headers = GMIME_OBJECT(m);
  const std::string needle = search_fold(key.text);
  switch (key.kind) {
    case search_key::kAddress: {
      bool present = false;
      const std::string text = search_address_text(headers, key.field.c_str(), &present);
      // A message without the field does not match, whatever the search text is.
      return of(present && search_contains(text, needle));
    }
    case search_key::kHeader:
      jlvl(1, "search header (%s) for (%s)", zcom_safe_text(key.field).c_str(),
           zcom_safe_text(key.text).c_str());
      return of(search_header(headers, key.field, needle));
    case search_key::kSubject:
      return of(search_header(headers, "Subject", needle));
    case search_key::kBody:
      return of(search_body(g_mime_message_get_mime_part(m), needle));
    // search_evaluate sends every kind it has no case for to this function, so a new kind without
    // a case of its own would be searched as TEXT. The body is searched only when the headers do
    // not match.
    default:  // kText
      jlvl(1, "search headers for (%s)", zcom_safe_text(key.text).c_str());
      return of(search_header(headers, "", needle) ||
                search_body(g_mime_message_get_mime_part(m), needle));
  }
}

}  // namespace

// Has to name the same kinds that search_evaluate hands to sent_date and contents. A kind left out
// would leave the target without a loader, message() would return null, and the search would see
// the message as unreadable.
bool search_needs_contents(const search_key &key) {
  switch (key.kind) {
    case search_key::kSentBefore:
    case search_key::kSentOn:
    case search_key::kSentSince:
    case search_key::kAddress:
    case search_key::kHeader:
    case search_key::kSubject:
    case search_key::kBody:
    case search_key::kText:
      return true;
    default:
      for (const auto &child : key.children)
        if (search_needs_contents(child)) return true;
      return false;
  }
}

GMimeMessage *search_target::message() {
  if (!loaded_) {
    // Set before loading so that a failure is remembered too: several content keys on one message
    // cause one attempt, not one each. The pointer is borrowed from whoever supplied load.
    loaded_ = true;
    message_ = load ? load() : nullptr;
  }
  return message_;
}

// The result has three values. Unreadable is kept apart from no match so that imap_search can end
// the command instead of leaving the message out silently.
search_result search_evaluate(const search_key &key, search_target &t) {
  const uint32_t flags = t.record->flags;
  switch (key.kind) {
    case search_key::kAll: return kSearchMatch;
    case search_key::kNever: return kSearchNoMatch;
    case search_key::kFlagSet: return of((flags & key.flag) == key.flag);
    case search_key::kFlagClear: return of((flags & key.flag) == 0);
    case search_key::kNew: return of((flags & kFlagRecent) && !(flags & kFlagSeen));
    case search_key::kOld: return of(!(flags & kFlagRecent));
    // Both comparisons are strict: a message of exactly the given size is neither larger nor
    // smaller.
    case search_key::kLarger: return of(t.record->size > key.number);
    case search_key::kSmaller: return of(t.record->size < key.number);
    case search_key::kBefore:
    case search_key::kOn:
    case search_key::kSince: return internal_date(key, t);
    case search_key::kSentBefore:
    case search_key::kSentOn:
    case search_key::kSentSince: return sent_date(key, t);
    // With ten messages, 8:* covers 8 to 10.
    case search_key::kSequence: return of(in_set(key.text, t.number, t.last_number));
    case search_key::kUid: return of(in_set(key.text, t.record->uid, t.last_uid));
    case search_key::kNot: {
      const search_result r = search_evaluate(key.children[0], t);
      // Unreadable passes through unchanged; turned round, it would report a message whose
      // contents nobody could check.
      return r == kSearchUnreadable ? r : of(r == kSearchNoMatch);
    }
    case search_key::kOr: {
      const search_result a = search_evaluate(key.children[0], t);
      // Both sides are evaluated even when the first matches, so OR SEEN BODY x is unreadable for
      // a seen message that cannot be opened.
      const search_result b = search_evaluate(key.children[1], t);
      if (a == kSearchUnreadable || b == kSearchUnreadable) return kSearchUnreadable;
      return of(a == kSearchMatch || b == kSearchMatch);
    }
    case search_key::kAnd:
      for (const auto &child : key.children) {
        const search_result r = search_evaluate(child, t);
        // Stops at the first key that does not match, which makes key order matter: SEEN BODY x
        // does not open an unseen message, while BODY x SEEN does.
        if (r != kSearchMatch) return r;
      }
      return kSearchMatch;
    default: return contents(key, t);
  }
}
