#pragma once

namespace adminui {

class RAdminWindow;

// Gives window the page of every node type that has one.
void RegisterPages(RAdminWindow& window);

}  // namespace adminui
