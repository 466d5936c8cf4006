/* ZCOM: the common functions module, every exported family. */
#ifndef ZCOM_H
#define ZCOM_H

#include "zcom_base.h"
#include "zcom_conf.h"
#include "zcom_sock.h"
#include "zcom_rpc.h"
#include "zcom_log.h"
#include "zcom_text.h"

#endif
