// A stand-in for the security layer's quota and ratio answers (requests 26
// to 33), kept as plain numbers so that tests can set and read them, with
// a log of the questions asked. Tests only.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "server/boundary/security_request.h"
#include "server/session/account_question.h"

struct AccountTestStore {
  // Quota
  bool quotaOn = false;
  std::int64_t used = 0;
  std::int64_t maximum = 0;
  // Ratio: empty word = no ratio
  std::string ratioWord;
  std::string ratioUp = "1";
  std::string ratioDown = "1";
  double credit = 0;
  std::set<std::string> ratioFree;
  // Changes of the credit and the quota are refused, as while the store
  // cannot be written; reads are answered.
  bool refuseBookings = false;

  struct Question {
    int type;
    std::string text;
    bool granted;
  };
  std::vector<Question> asked;

  int Count(int type) const {
    int n = 0;
    for (const Question& q : asked) n += q.type == type ? 1 : 0;
    return n;
  }

  SecurityAsker Asker() {
    return [this](RSecRequestStr& request) { Answer(request); };
  }

  void Answer(RSecRequestStr& request) {
    const std::string text(RequestText(request));
    Handle(request, text);
    asked.push_back({request.Type, text, request.Result == 1});
  }

 private:
  static void Grant(RSecRequestStr& request, const std::string& answer) {
    SetRequestText(request, answer);
    request.Result = 1;
  }

  void Handle(RSecRequestStr& request, const std::string& text) {
    char number[64];
    switch (request.Type) {
      case kSecQuotaEnable:
        if (quotaOn) Grant(request, "\x01");
        return;
      case kSecQuotaMax:
        std::snprintf(number, sizeof number, "%" PRId64, maximum);
        if (quotaOn) Grant(request, number);
        return;
      case kSecQuotaChange: {
        if (!quotaOn) return;
        const std::int64_t change = std::strtoll(text.c_str(), nullptr, 10);
        if (change != 0 && refuseBookings) return;
        if (change < 0) {
          if (used >= maximum || maximum - used < -change) return;
          used += -change;
        } else {
          used = change > used ? 0 : used - change;
        }
        std::snprintf(number, sizeof number, "%" PRId64, used);
        Grant(request, number);
        return;
      }
      case kSecRatioType:
        if (!ratioWord.empty()) Grant(request, ratioWord);
        return;
      case kSecRatioUp:
        if (!ratioWord.empty()) Grant(request, ratioUp);
        return;
      case kSecRatioDown:
        if (!ratioWord.empty()) Grant(request, ratioDown);
        return;
      case kSecRatioCredit: {
        if (ratioWord.empty()) return;
        const double change = std::strtod(text.c_str(), nullptr);
        if (change != 0 && refuseBookings) return;
        credit += change;
        std::snprintf(number, sizeof number, "%f", credit);
        Grant(request, number);
        return;
      }
      case kSecRatioFree:
        if (ratioFree.count(text) != 0) Grant(request, text);
        return;
      default:
        return;
    }
  }
};
