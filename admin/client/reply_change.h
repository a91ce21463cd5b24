// RReplyChange: what one reply or notification changes, as its parser read
// it: a fresh payload for a node, a list the tree grows from, figures,
// rows or a notification's content; nothing (monostate) when the reply
// changes nothing. The settings cache applies it to its tree and alone
// tells the window.
// A value; any thread.
#pragma once

#include <memory>
#include <optional>
#include <variant>

#include "admin/client/activity_payload.h"
#include "admin/client/domain_payload.h"
#include "admin/client/domain_setup_payload.h"
#include "admin/client/list_replies.h"
#include "admin/client/server_setup_payload.h"
#include "admin/client/user_setup_payload.h"

using RReplyChange =
    std::variant<std::monostate, std::unique_ptr<RDomainPayload>, std::unique_ptr<RDomainSetupPayload>,
                 std::unique_ptr<RServerSetupPayload>, std::unique_ptr<RUserSetupPayload>,
                 std::unique_ptr<RGroupSetupPayload>, RDomainList, RAccountList, RCopiedAccounts, RSavedAccount,
                 RDomainIds, RStatusFigures, RStartupLog, RSessionRows, RBlockedRows, RDirCacheInfo, RDomainLogNote,
                 RSpyLogNote, RSysopMes, RDomainStatNote, RServerStateNote>;

// A parser's result as a change: an empty optional or a null payload is
// no change.
template <typename T>
RReplyChange ToReplyChange(std::optional<T> result) {
  return result ? RReplyChange(std::move(*result)) : RReplyChange();
}
template <typename T>
RReplyChange ToReplyChange(std::unique_ptr<T> result) {
  return result ? RReplyChange(std::move(result)) : RReplyChange();
}
template <typename T>
RReplyChange ToReplyChange(T result) {
  return RReplyChange(std::move(result));
}
