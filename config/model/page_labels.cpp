// Compiled with -fexec-charset=CP1251: the labels are windows-1251 bytes at run time.
#include "model/page_controls.h"

namespace tmrconf {
namespace {

// One text of one control. The page is part of the key because control identifiers repeat between
// pages: 1166 is a check box on kPageIn but a sorting list on kPageArchive, and 1029 stands on
// both kPageOut and kPageReceipts. A search by identifier alone would return the wrong page's
// text.
struct Label {
  int page;
  int32_t control;
  const char *text;
};

// No pair of page and control occurs twice; a second entry for a pair would never be found, since
// the search stops at the first. The entries with + 10000 hold list items and must keep the same
// offset as kListItems. For example, 1231 on kPageAccounts gives the caption of the protocol list,
// while 11231 gives its two items, split by a line feed. The order of the lines is the order of
// the items. New texts may use only characters that windows-1251 has.
constexpr Label kLabels[] = {
    {kPageIn, 1006, "Не принимать незашифрованные сообщения"},
    {kPageIn, 1009, "Скрывать незашифрованные сообщения"},
    {kPageIn, 1007, "Не принимать неподписанные сообщения"},
    {kPageIn, 1008, "Скрывать неподписанные сообщения"},
    {kPageIn, 1010, "Скачать заново при установке флага 'Непрочтенное'"},
    {kPageIn, 1183, "Не открывать неподписанные зашифрованные сообщения"},
    {kPageIn, 1166, "Сохранять результаты обработки защищенных сообщений"},
    {kPageIn, 1232, "Пропускать сообщения SMIME без обработки"},
    {kPageIn, 1167, "Каталог для хранения результатов обработки :"},
    {kPageIn, 1172, "Вид хранения входящих сообщений :"},
    {kPageIn, 1170, "Сортировка результатов обработки"},
    {kPageOut, 1022, "Шифровать по умолчанию"},
    {kPageOut, 1026, "Не отправлять незашифрованные сообщения"},
    {kPageOut, 1013, "Сжимать сообщение перед зашифрованием"},
    {kPageOut, 1023, "Подписывать по умолчанию"},
    {kPageOut, 1025, "Не отправлять неподписанные сообщения"},
    {kPageOut, 1027, "Предупреждать перед отправкой  сообщения"},
    {kPageOut, 1184, "Подписывать зашифрованные сообщения"},
    {kPageOut, 1029, "Шифровать на всех пользователей с одинаковым адресом"},
    {kPageOut, 1259, "Использовать альтернативное имя вложения"},
    {kPageOut, 1260, "Не кодировать в BASE64"},
    {kPageOut, 1262, "Использовать файл расширенных адресов"},
    {kPageOut, 1296, "Файл расширенных адресов:"},
    {kPageArchive, 1016, "Архивировать исходящие подписанные вложения"},
    {kPageArchive, 1017, "Архивировать входящие подписанные вложения"},
    {kPageArchive, 1014, "Каталог для хранения исходящих вложений :"},
    {kPageArchive, 1018, "Каталог для хранения входящих вложения :"},
    {kPageArchive, 1164, "Сортировка исходящих вложений"},
    {kPageArchive, 1166, "Сортировка входящих вложений"},
    {kPageReceipts, 1029, "Требовать подтверждение о проверке"},
    {kPageReceipts, 1030, "Не отправлять защищенное подтверждение о проверке"},
    {kPageReceipts, 1261, "При проблеме шифрования отправлять подписанную квитанцию"},
    {kPageReceipts, 1264, "Подписывать открытые квитанции"},
    {kPageReceipts, 1265, "Сохранять отправленные уведомления в папке \"Удаленные\""},
    {kPageLog, 1078, "Не пересоздавать"},
    {kPageLog, 1039, "При превышении размера"},
    {kPageLog, 1070, "Каждый день"},
    {kPageLog, 1041, "Каждый месяц"},
    {kPageLog, 1031, "Каталог файлов протокола:"},
    {kPageLog, 1044, "Максимальный размер файла, Кбайт:"},
    {kPageLog, 1032, "Срок хранения файлов, дней:"},
    {kPageLog, 1371, "Уровень отладки:"},
    {kPageCertificates, 1106, "Добавлять свой сертификат в защищаемое сообщение"},
    {kPageCertificates, 1055,
     "Добавлять сертификаты из защищенного сообщения в локальный справочник"},
    {kPageCertificates, 1056, "Работа в автономном режиме"},
    {kPageCertificates, 1057, "Автоматическое обновление СОС"},
    {kPageCertificates, 1060, "Период обновления СОС, час.:"},
    {kPageAccounts, 1202, "Профиль:"},
    {kPageAccounts, 1201, "Добавить"},
    {kPageAccounts, 1207, "Удалить"},
    {kPageAccounts, 1219, "Учетная запись:"},
    {kPageAccounts, 1246, "Добавить"},
    {kPageAccounts, 1221, "Удалить"},
    {kPageAccounts, 1251, "Активен"},
    {kPageAccounts, 1245, "Выбор рабочего сертификата"},
    {kPageAccounts, 1225, "Издатель:"},
    {kPageAccounts, 1227, "Серийный №:"},
    {kPageAccounts, 1229, "Входящие: Сервер:"},
    {kPageAccounts, 1239, "Порт:"},
    {kPageAccounts, 1248, "Логин:"},
    {kPageAccounts, 1250, "Пароль:"},
    {kPageAccounts, 1231, "Протокол:"},
    {kPageAccounts, 1244, "TLS:"},
    {kPageAccounts, 1218, "Исходящие: Сервер:"},
    {kPageAccounts, 1242, "Порт:"},
    {kPageAccounts, 1234, "TLS:"},
    {kPageAccounts, 1235, "SMTP auth:"},
    {kPageAccounts, 1205, "Имя профиля:"},
    {kPageAccounts, 1206, "Тип профиля:"},
    {kPageAccounts, 1182, "SMTP адрес :"},
    {kPageAccounts, 1374, "Издатель:"},
    {kPageAccounts, 1375, "Серийный №:"},
    {kPageAccounts, 1377, "Действителен с:"},
    {kPageAccounts, 1380, "Действителен по:"},
    {kPageAccounts, 174, "Добавление профиля"},
    {kPageAccounts, 1231 + 10000, "IMAP\nPOP3"},
    {kPageAccounts, 1244 + 10000, "No TLS\nSTLS\nспецпорт\nauto"},
    {kPageAccounts, 1234 + 10000, "No TLS\nSTARTTLS\nспецпорт\nauto"},
    {kPageAccounts, 1235 + 10000, "No auth\nlogin\nplain\nauto"},
};

}  // namespace

// The result points to a string literal, so it stays valid for the life of the process and must
// not be freed or changed. The bytes are windows-1251, so a caller that needs another encoding has
// to convert them first.
const char *ControlLabel(int page_index, int32_t control) {
  for (const Label &l : kLabels)
    if (l.page == page_index && l.control == control) return l.text;
  // Callers must expect this result. The root and advanced pages have no entries at all, and 1172
  // on kPageIn has a caption but nothing under 11172, because the items of that list stand in its
  // ComboField.
  return nullptr;
}

}  // namespace tmrconf
