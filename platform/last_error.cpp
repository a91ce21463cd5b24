/*
 * Keeps one error code per thread and maps codes to fixed English messages. A code is visible only
 * on the thread that set it, so it must be read there. The message lookup works from its argument
 * alone and leaves the stored code as it is.
 */
#include "platform/last_error.h"

namespace plat {
namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}  // namespace

// Reading does not clear the code: it stays until the next SetLastError on this thread, so an old
// failure can still show after a later success that sets nothing.
DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

std::string SystemErrorText(DWORD error) {
  // Case values must differ to compile, so each code has a single text.
  switch (error) {
    case ERROR_SUCCESS: return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND: return "The system cannot find the path specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY: return "Not enough memory resources are available to process this command.";
    case ERROR_NOT_SAME_DEVICE: return "The system cannot move the file to a different disk drive.";
    case ERROR_NO_MORE_FILES: return "There are no more files.";
    case ERROR_WRITE_PROTECT: return "The media is write protected.";
    case ERROR_GEN_FAILURE: return "A device attached to the system is not functioning.";
    case ERROR_SHARING_VIOLATION:
      return "The process cannot access the file because it is being used by another process.";
    case ERROR_FILE_EXISTS: return "The file exists.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_DISK_FULL: return "There is not enough space on the disk.";
    case ERROR_INVALID_NAME: return "The filename, directory name, or volume label syntax is incorrect.";
    case ERROR_NEGATIVE_SEEK: return "An attempt was made to move the file pointer before the beginning of the file.";
    case ERROR_DIR_NOT_EMPTY: return "The directory is not empty.";
    case ERROR_ALREADY_EXISTS: return "Cannot create a file when that file already exists.";
    case ERROR_FILENAME_EXCED_RANGE: return "The filename or extension is too long.";
    case ERROR_DIRECTORY: return "The directory name is invalid.";
    case ERROR_STOPPED_ON_SYMLINK: return "The create operation stopped after reaching a symbolic link.";
    // The code is printed in decimal, so a value without a case, such as 9999, gives "Unknown
    // error 9999." and the result is never empty.
    default: return "Unknown error " + std::to_string(error) + ".";
  }
}

}  // namespace plat
