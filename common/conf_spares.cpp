// Spare files for the configuration files' writes: this module's file operations keep their
// own pools, so the folders the rest of the program keeps spares in are named here too.
#include "fs/spare_files.h"
#include "zcom_conf.h"

extern "C" ZV_EXPORT ResultCode ZCONF_KeepSpares(const char *folder, const char *workshop) {
  if (folder != nullptr) zv::keep_spares(folder, workshop != nullptr ? workshop : "");
  return 0;
}
