/*
 * Derives the default export path by appending to the data folder's.
 */
#include "launcher/internal/cfg/cfg.h"

#include "common/datadir.h"

namespace tessaro::launcher::cfg {

std::string GetDefaultExportDir() { return common::GetDataDir() + "/exports"; }

}  // namespace tessaro::launcher::cfg
