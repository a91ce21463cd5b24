// CaptureDomainPages: admin_ui_capture's pictures of the domain settings
// page (one per tab) and of its wizards' questions. Built into the capture
// program only; the user-interface thread.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>

#include "admin/ui/admin_window.h"
#include "admin/ui/dialogs.h"
#include "admin/ui/memory_admin_model.h"

namespace adminui {

// domain: a domain node of a connected server in model; save draws a
// widget to the named picture.
void CaptureDomainPages(RAdminWindow& window, RMemoryAdminModel& model, RDialogs& dialogs, std::int32_t domain,
                        const std::function<void(QWidget&, const char*)>& save);

}  // namespace adminui
