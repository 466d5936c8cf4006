// Compiled with -fexec-charset=CP1251: the literals below are windows-1251 bytes at run time.
#include "model/texts.h"

namespace tmrconf::text {

// Defines the dialog labels, questions and error messages that the model and the views reach
// through the pointers in namespace text. Strings with % placeholders are format strings, filled
// by the caller in the order the placeholders stand. The views pass the bytes through wx_text
// before a wxWidgets control gets them. A const at namespace scope is local to its file by
// default, so it is the extern line in the included header that lets other files link to a text: a
// new one needs a line in both.
const char *const kCaption = "Тамрел-DRQ";
// Adjacent literals join, so a lost comma would merge two titles without an error and leave the
// ninth pointer null.
const char *const kPageTitles[9] = {
    "Тамрел-DRQ",     "Учетные записи",           "Входящие сообщения", "Исходящие сообщения",
    "Архив вложений", "Подтверждения о проверке", "Протокол",           "Сертификаты",
    "Дополнительно"};
const char *const kAskPassword = "Введите пароль для настроек";
const char *const kAskPasswordAgain = "Введите пароль еще раз";
// RunPasswordGate shows this for a mistyped password and also for a stored value that is
// unreadable or not 32 bytes long.
const char *const kWrongPassword = "Неверный пароль";
const char *const kPasswordsDiffer = "Введенные пароли не совпадают!";
// The two literals become one string; the space that ends the first keeps the words apart.
const char *const kSaveQuestion =
    "В процессе редактирования параметров конфигурации, были сделаны изменения. Хотите "
    "сохранить их сейчас?";
// LoadFromTable shows this only when the read-only open fails too; failing to get write access
// just makes the page read-only.
const char *const kReadAccessError = "Ошибка получения доступа к реестру на чтение";
const char *const kAccessError = "Ошибка получения доступа (%08X) к ключу реестра %s";
// SaveToTable passes the first failed code, from setting the values or else from the close. Code
// 0x1F prints as 0000001F.
const char *const kWriteError = "Ошибка записи файла конфигурации (%08X). Изменения не сохранены.";
// The lower bound is fixed in the text; only the name and the maximum are arguments. A range that
// starts elsewhere needs kRangeError.
const char *const kOutOfRange = "Недопустимое значение параметра %s: допустимы числа от 0 до %u.";
const char *const kChooseFolder = "Выберите каталог: ";
const char *const kNoConfPath = "Ошибка получения пути к файлу конфигурации!";
const char *const kConfOpenError = "Ошибка открытия файла конфигурации!";
const char *const kProfileTypeError = "Ошибка получения типа профиля!";
const char *const kRootWriteError = "Ошибка записи имени корневой папки!";
const char *const kBadIndex = "Недопустимый индекс!";
const char *const kProfileNameError = "Ошибка получения имени профиля!";
const char *const kProfileWriteError = "Ошибка записи имени профиля!";
const char *const kProfileTypeWriteError = "Ошибка записи типа профиля!";
const char *const kProductTitle = "ЗОЛТАВЕН Тамрел-DRQ-M 3.1";
const char *const kMakerAddress = "www.zoltaven.example";
const char *const kLockBox = "Закрыть настройки на пароле";
const char *const kNoCryptoBox = "Работать без СКЗИ";
const char *const kNoCheckBox = "Открывать подписанные сообщения без проверки";
const char *const kRootFolderLabel = "Каталог для локальных почтовых ящиков:";
const char *const kBrowse = "Пролистать";
const char *const kExtendedAddressesTitle = "Выберите файл расширенных адресов";
// Pairs of description and pattern split by bars; the double bar at the end is the MFC terminator,
// not a third pair.
const char *const kExtendedAddressesFilter = "Текстовый файл (*.txt)|*.txt|Все файлы (*.*)|*.*||";
const char *const kProfileLabel = "Текущий профиль:";
const char *const kOk = "OK";
const char *const kCancel = "&Отменить";
const char *const kPassCancel = "Отмена";
const char *const kApply = "&Применить";
const char *const kTreeLabel = "Конфигурация :";
const char *const kPasswordLabel = "Пароль :";
const char *const kPasswordChars =
    "Пароль может содержать только русские и латинские буквы, цифры и знаки препинания.";
const char *const kInSaveTypes[3] = {"в исходном виде", "с сохранением подписи", "в открытом виде"};
const char *const kSortModes[4] = {"Нет", "По дням", "По месяцам", "По годам"};
const char *const kLogHeader1 = "Date,Time,Host,Module,Severity,Code,Text";
// Same seven columns in the same order as the English header; a column added to one must be added
// to the other.
const char *const kLogHeader2 = "Дата,Время,Хост,Модуль,Уровень,Код,Текст";
const char *const kPrefixWriteError = "Ошибка записи приставки к теме!";
const char *const kImapPortWriteError = "Ошибка записи порта локального сервера IMAP!";
const char *const kSmtpPortWriteError = "Ошибка записи порта локального сервера SMTP!";
const char *const kTimeoutWriteError = "Ошибка записи значения тайм-аут!";
const char *const kSizeLimitWriteError = "Ошибка записи значения максимального размера сообщения!";
// Same order as the five write errors above, from kPrefixWriteError to kSizeLimitWriteError.
const char *const kAdvancedLabels[5] = {
    "Приставка к теме защищенного письма:", "Порт локального сервера IMAP:",
    "Порт локального сервера SMTP:", "Таймаут:", "Максимальный размер сообщения:"};
const char *const kPersonalStoreError = "Ошибка открытия хранилища личных сертификатов!";
const char *const kCertParseError = "Ошибка при разборе сертификата!";
const char *const kChooserCaption = "Выбор рабочего сертификата";
const char *const kProfileExists = "Такой профиль уже есть!";
const char *const kAccountExists = "Такая учетная запись уже есть!";
const char *const kAccountChanged = "Учетная запись изменилась. Сохранить изменения?";
// Brackets are refused because lists show a profile as name(type).
const char *const kBadName =
    "Недопустимое имя: пустое, со скобкой или со знаком, который не может стоять в имени файла.";
const char *const kServerWriteError = "Ошибка записи сервера входящих!";
const char *const kPasswordWriteError = "Ошибка записи пароля входа в почту!";
const char *const kOutServerWriteError = "Ошибка записи сервера исходящих!";
const char *const kSaveConfError = "Ошибка сохранения файла конфигурации!";
const char *const kMapiInitError = "Ошибка инициализации MAPI!";
const char *const kMapiLogonError = "MAPILogonEx error";
const char *const kMapiCaption = "Tamrel-DRQ configuration";
const char *const kAddressBookError = "Failed to get address book interface";
const char *const kAssociateError = "AssociateUsersWithStores failed";
const char *const kDeleteSectionError = "Ошибка удаления секции!";
const char *const kAddressWriteError = "Ошибка записи SMTP адреса!";
const char *const kUsersNumWriteError = "Ошибка записи числа учетных записей!";
// Arguments are the name, the lowest and the highest value: with 1 and 65535 it ends "от 1 до
// 65535".
const char *const kRangeError = "Недопустимое значение параметра %s: допустимы числа от %u до %u.";

}  // namespace tmrconf::text
