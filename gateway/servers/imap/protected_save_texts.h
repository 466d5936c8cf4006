// Texts of the protected save of appended messages, in windows-1251.
#pragma once

namespace protected_save_texts {

// Ошибка сохранения сообщения
inline constexpr char kSaveFailed[] =
    "\xCE\xF8\xE8\xE1\xEA\xE0 \xF1\xEE\xF5\xF0\xE0\xED\xE5\xED\xE8\xFF "
    "\xF1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xFF";

}  // namespace protected_save_texts
