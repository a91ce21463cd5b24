// The components of an absolute Windows path, as text: the one reading
// that compares folders by name (rule folders, messages' folders, link
// destinations) without asking the host.
//
//   AbsolutePathComponents("C:\\FTP\\.\\pub")   // {"c:", "ftp", "pub"}
//   AbsolutePathComponents("C:\\ftp\\..\\etc")  // nothing
//
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The components of an absolute path, letter case folded: the drive ("c:")
// or the share ("\\host\share") first, then the names, with "." and empty
// names dropped; '/' counts as '\'. Nothing for a path that cannot be
// placed: a relative path, a rooted one without a drive, "C:x", and any
// ".." (or "...": the path layer drops trailing dots, so any of them may
// climb).
std::optional<std::vector<std::string>> AbsolutePathComponents(std::string_view path);

// The first count components joined with '\': one key for one folder.
std::string JoinedComponents(const std::vector<std::string>& components, std::size_t count);
