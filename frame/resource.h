#pragma once
// Resource ids of the frame's own resources, shared by Pontis.rc and the class table, and
// (through support/resource_ids.h) those of the texts, icons and dialogs every layer uses.
// Plain #defines only: the resource compiler reads this file too.

#include "support/resource_ids.h"

// Type library (resource type "TYPELIB").
#define IDR_TYPELIB 1

// Registry scripts (resource type "REGISTRY"), one per class.
#define IDR_KELTEST 102
#define IDR_KELLINKDLGWRAPPER 107
#define IDR_KOVRINREPORTWRAPPER 112
