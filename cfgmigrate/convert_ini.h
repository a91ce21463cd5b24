/* The settings converter's one entry, for installers: converts a settings
 * file of the old layout into the server's current settings file.
 *
 *   int r = ConvertIni("/srv/velto/old.ini", "/srv/velto/VeltoDaemon.ini");
 *
 * Both paths should be full paths. A file already at the new path is kept
 * as "<new path>.bak" and then replaced in one step; it stays as it was when
 * the conversion fails or is cancelled. Both files are left owner-only; a
 * symbolic link at either name fails the conversion and is never written
 * through. The old file is only read.
 * Returns 1 converted, -1 cancelled by the user, 0 failed (the user was
 * shown why). While it runs, a status window (a window where a display is
 * there, a status line on the terminal otherwise) shows the progress;
 * Escape or Ctrl-C asks whether to cancel. One conversion at a time: a
 * second call waits for the first. */
#ifndef VELTO_CFGMIGRATE_CONVERT_INI_H
#define VELTO_CFGMIGRATE_CONVERT_INI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t ConvertIni(const char* oldPath, const char* newPath);

#ifdef __cplusplus
}
#endif

#endif
