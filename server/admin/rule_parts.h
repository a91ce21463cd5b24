// The rule's parts now live beside the walk that reads them.
#pragma once

#include "server/settings/rule_parts.h"
