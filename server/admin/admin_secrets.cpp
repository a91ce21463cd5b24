#include "server/admin/admin_secrets.h"

#include <array>

#include "server/admin/admin_request.h"

namespace {

constexpr std::string_view kMask = "xxxxx";

struct SecretKey {
  std::string_view key;
  int clearFields;  // leading '|' fields that carry no secret
};

constexpr auto kSecretKeys = std::to_array<SecretKey>({
    {"Password", 0},
    {"ODBCPassword", 0},
    {"LocalSetupPassword", 0},
    {"ODBCSource", 2},  // data source|account|password
});

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where the key of a line starts: after the three digits and the '-' or
// blank of a reply line, else after a request line's mark.
std::size_t KeyStart(std::string_view line) {
  if (line.size() > 4 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
      (line[3] == '-' || line[3] == ' ')) {
    return 4;
  }
  return 1;
}

}  // namespace

std::string MaskAdminLine(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::string(line);
  const std::size_t start = KeyStart(line);
  if (start > equals) return std::string(line);
  const std::string_view key = line.substr(start, equals - start);
  for (const SecretKey& secret : kSecretKeys) {
    if (!KeyIs(key, secret.key)) continue;
    std::size_t cut = equals + 1;
    for (int i = 0; i < secret.clearFields; ++i) {
      const std::size_t bar = line.find('|', cut);
      if (bar == std::string_view::npos) {
        cut = line.size();
        break;
      }
      cut = bar + 1;
    }
    // Fewer fields than the secret needs: the value holds no password.
    if (cut == line.size() && secret.clearFields > 0) return std::string(line);
    return std::string(line.substr(0, cut)) + std::string(kMask);
  }
  return std::string(line);
}
