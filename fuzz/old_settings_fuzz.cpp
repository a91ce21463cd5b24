// Fuzzes the settings converter with an old-format settings file of any
// bytes: every reader of the old file, the domain model and the writer of
// the new one. A conversion either succeeds and writes the new file, or
// fails and writes nothing; nothing cancels it (no Escape is pressed), and
// the old file is only read.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "cfgmigrate/convert_class.h"
#include "cfgmigrate/recording_view.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::ScratchFile oldFile("old");
  static fuzz::ScratchFile newFile("new");
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string& oldPath = oldFile.Write(bytes);
  const std::string& newPath = newFile.Write("");
  ::unlink(newPath.c_str());

  rlStatusWindow status(std::make_unique<RecordingView>());
  int result = 0;
  {
    rlConvertClass conversion(status, oldPath, newPath);
    result = conversion.Convert();
  }
  fuzz::Check(result == 1 || result == 0);
  fuzz::Check((::access(newPath.c_str(), F_OK) == 0) == (result == 1));
  fuzz::Check(Contents(oldPath) == bytes);
  ::unlink(newPath.c_str());
  ::unlink((newPath + ".bak").c_str());
  return 0;
}
