#include "admin/ui/view_numbers.h"

#include "admin/client/admin_codecs.h"

namespace adminui {

std::vector<int> ReadViewNumbers(const RAdminSettings& settings, const char* key) {
  std::vector<int> numbers;
  for (const std::string& field : SplitBarFields(settings.ReadString(key))) numbers.push_back(ReadDecimal(field));
  return numbers;
}

void WriteViewNumbers(RAdminSettings& settings, const char* key, const std::vector<int>& numbers) {
  std::string text;
  for (int n : numbers) {
    if (!text.empty()) text += '|';
    text += std::to_string(n);
  }
  // A lost layout is no reason to keep the administrator on the page.
  static_cast<void>(settings.WriteString(key, text));
}

}  // namespace adminui
