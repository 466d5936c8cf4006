// The module's texts, windows-1251 at run time (texts.cpp is compiled for that charset).
#pragma once

namespace tmrconf {

namespace text {
// Gives the model and the views one shared set of constant texts, each defined once in texts.cpp,
// so the charset flag is needed for that file alone. Both the characters and the pointers are
// const, and they are initialised before any code runs, so static initialisers elsewhere may use
// them. Includers see only pointers: a text cannot be joined to a literal at compile time.
extern const char *const kCaption;  // application title, caption of every message box
// Valid indexes are 0 to 8. The bound is part of the type, so changing it here without the
// definition fails to compile.
extern const char *const kPageTitles[9];
extern const char *const kAskPassword;
extern const char *const kAskPasswordAgain;
extern const char *const kWrongPassword;
extern const char *const kPasswordsDiffer;
extern const char *const kSaveQuestion;
extern const char *const kReadAccessError;
// The format itself is not visible to includers, so the compiler cannot check the arguments; their
// number, order and types are up to the caller.
extern const char *const kAccessError;  // "%08X", "%s"
extern const char *const kWriteError;   // "%08X"
extern const char *const kOutOfRange;   // "%s", "%u"
extern const char *const kChooseFolder;
extern const char *const kNoConfPath;
extern const char *const kConfOpenError;
extern const char *const kProfileTypeError;
extern const char *const kRootWriteError;
extern const char *const kBadIndex;
extern const char *const kProfileNameError;
extern const char *const kProfileWriteError;
extern const char *const kProfileTypeWriteError;
extern const char *const kProductTitle;
extern const char *const kMakerAddress;
extern const char *const kLockBox;
extern const char *const kNoCryptoBox;
extern const char *const kNoCheckBox;
extern const char *const kRootFolderLabel;
extern const char *const kBrowse;
extern const char *const kExtendedAddressesTitle;   // string 2013
extern const char *const kExtendedAddressesFilter;  // string 2014
extern const char *const kProfileLabel;
extern const char *const kOk;
extern const char *const kCancel;
extern const char *const kPassCancel;
extern const char *const kApply;
extern const char *const kTreeLabel;
extern const char *const kPasswordLabel;
extern const char *const kPasswordChars;
// With the bound declared, sizeof or a range-based for gives the number of entries, so loops need
// no separate count.
extern const char *const kInSaveTypes[3];
extern const char *const kSortModes[4];
extern const char *const kLogHeader1;
extern const char *const kLogHeader2;
extern const char *const kPrefixWriteError;
extern const char *const kImapPortWriteError;
extern const char *const kSmtpPortWriteError;
extern const char *const kTimeoutWriteError;
extern const char *const kSizeLimitWriteError;
extern const char *const kAdvancedLabels[5];
// Takes a C string and two unsigned numbers, lowest first; kOutOfRange takes only the highest.
extern const char *const kRangeError;
extern const char *const kProfileExists;
extern const char *const kAccountExists;
extern const char *const kAccountChanged;
extern const char *const kBadName;
extern const char *const kServerWriteError;
extern const char *const kPasswordWriteError;
extern const char *const kOutServerWriteError;
extern const char *const kSaveConfError;
extern const char *const kMapiInitError;
extern const char *const kMapiLogonError;
extern const char *const kMapiCaption;
extern const char *const kAddressBookError;
extern const char *const kAssociateError;
extern const char *const kDeleteSectionError;
extern const char *const kAddressWriteError;
extern const char *const kUsersNumWriteError;
extern const char *const kPersonalStoreError;
extern const char *const kCertParseError;
extern const char *const kChooserCaption;  // "%s", "%u", "%u"
}  // namespace text

}  // namespace tmrconf
