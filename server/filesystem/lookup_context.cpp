#include "server/filesystem/lookup_context.h"

#include "server/runtime/text_utils.h"

namespace {

// Replaces every marker by value, scanning on behind each inserted text.
void ReplaceMarker(std::string& text, std::string_view marker, const std::string& value) {
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
    text.replace(at, marker.size(), value);
  }
}

}  // namespace

void RLookupContext::InitContext(std::string_view userName, std::string_view homeFolder, std::int32_t domainId) {
  userKey_ = std::string(userName);
  StrToLower(userKey_);
  homeKey_ = std::string(homeFolder);
  StrToLower(homeKey_);
  domainId_ = domainId;
}

std::string RLookupContext::ExpandPath(std::string text) const {
  ReplaceMarker(text, "%home%", homeKey_);
  ReplaceMarker(text, "%user%", userKey_);
  // A home that ends with '\' (a drive root) followed by "\sub" doubles it;
  // a leading pair is a share name and stays.
  for (std::size_t i = 1; i + 1 < text.size();) {
    if (text[i] == '\\' && text[i + 1] == '\\') {
      text.erase(i, 1);
    } else {
      ++i;
    }
  }
  return text;
}

std::string LowerKey(std::string_view text) {
  std::string key(text);
  return StrToLower(key);
}

void CopyCut(std::string& out, std::string_view text, std::size_t size) {
  out.assign(text.substr(0, size == 0 ? 0 : size - 1));
}

void ForEachTableEntry(RTableSource& source, std::vector<std::string> RDomainSettings::*list,
                       const std::function<void(std::int32_t domainId, const std::vector<std::string>& fields)>& entry) {
  std::vector<int> ids;
  source.GetDomainIds(ids);
  std::vector<std::string> fields;
  for (int id : ids) {
    // The built-in local administration domain (0) never contributes.
    if (id <= 0) continue;
    RDomainSettings settings;
    if (!source.LoadDomainSettings(settings, id)) continue;
    for (const std::string& text : settings.*list) {
      SplitBarList(text, fields);
      if (fields.size() < 3) continue;
      fields.resize(3);
      entry(id, fields);
    }
  }
}
