#!/bin/bash
# Every export of the session, note, code-page, TNEF and initialisation families is a defined
# function in the dynamic symbol table of its shared library.
# Usage: check_exports.sh libzdms.so libtmrsmime.so libtmrui.so
set -u
missing=0
check() {
  local lib=$1
  shift
  local table
  table=$(nm -D --defined-only "$lib" | awk '$2 == "T" { print $3 }')
  for name in "$@"; do
    if ! grep -qx "$name" <<<"$table"; then
      echo "$(basename "$lib"): $name is not exported"
      missing=1
    fi
  done
}
check "$1" CCA_create_session CCA_session_free CCA_get_session CCA_put_session CCA_xor_session \
  CCA_encrypt_session CCA_decrypt_session CCA_file_session CCA_set_file_session \
  CCA_encrypt_file CCA_decrypt_file
check "$2" NSG_sign_note NSG_check_note NSG_get_signer NSG_get_current_user NSG_test_sign_format \
  NSG_free_signer NSG_free_verification NSG_free_signature DOP_koi8r_to_windows \
  DOP_windows_to_koi8r DOP_koi8r_to_windows_n DOP_windows_to_koi8r_n MHA_get_smime_from_tnef
check "$3" TMR_UIShowInit TMR_UIShowUnmodalInit TMR_UIDeleteUnmodalInit TMR_UIShowManager
exit $missing
