// Umbrella header: the whole exported interface of libzpwkw.
#ifndef ZPWKW_ZPWKW_H
#define ZPWKW_ZPWKW_H

#include "DosFile.h"
#include "ExportEvents.h"
#include "ExportKwXML.h"
#include "KwList.h"
#include "QualifiedKeyword.h"
#include "RequestRules.h"
#include "SysFileIn.h"
#include "ZpwkwErrors.h"
#include "ZpwkwMessages.h"

#endif
